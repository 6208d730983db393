#!/usr/bin/python3
"""Writes the tiny ONNX models the tests and benchmarks run through ONNX
Runtime in place of the real background-removal model and of a user's
optional upscaling model.

Needs Debian's python3-onnx (run with /usr/bin/python3). The models keep the
real model's contract: one float input of 1x3x320x320 (R, G, B planes) and a
first output whose batch 0, channel 0 is a 320x320 map of scores.

    mean.onnx        the mean of the three planes: brighter is foreground
    flat.onnx        zero everywhere, whatever the photo
    wrong_shape.onnx one number per photo: breaks the contract

The upscaling models take 1x3xhxw of any size and keep that contract:

    nearest_x4.onnx  each pixel as a 4x4 block, half a step of 1/255 added so
                     that the program's truncation gives back the very bytes
                     it put in: a tile placed one pixel off shows
    half_x4.onnx     half the size it should give: breaks the contract
"""
import os
import sys

import onnx
from onnx import TensorProto, helper

OPSET = 13


def model(name, nodes, out_shape, initializers=(), in_shape=(1, 3, 320, 320), output="mask"):
    graph = helper.make_graph(
        nodes, name,
        [helper.make_tensor_value_info("image", TensorProto.FLOAT, list(in_shape))],
        [helper.make_tensor_value_info(output, TensorProto.FLOAT, out_shape)],
        initializer=list(initializers))
    m = helper.make_model(graph, producer_name="kelvaro-tests",
                          opset_imports=[helper.make_opsetid("", OPSET)])
    m.ir_version = 7
    onnx.checker.check_model(m)
    return m


def upscaler(name, factor):
    scales = helper.make_tensor("scales", TensorProto.FLOAT, [4], [1.0, 1.0, factor, factor])
    half_step = helper.make_tensor("half_step", TensorProto.FLOAT, [], [0.5 / 255])
    nodes = [
        helper.make_node("Resize", ["image", "", "scales"], ["big"], mode="nearest",
                         coordinate_transformation_mode="asymmetric", nearest_mode="floor"),
        helper.make_node("Add", ["big", "half_step"], ["sr"]),
    ]
    return model(name, nodes, [1, 3, "H", "W"], [scales, half_step],
                 in_shape=(1, 3, "h", "w"), output="sr")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "tests", "data", "models")
    os.makedirs(out, exist_ok=True)
    mean = helper.make_node("ReduceMean", ["image"], ["mask"], axes=[1], keepdims=1)
    models = {
        "mean.onnx": model("mean", [mean], [1, 1, 320, 320]),
        "flat.onnx": model(
            "flat",
            [helper.make_node("ReduceMean", ["image"], ["m"], axes=[1], keepdims=1),
             helper.make_node("Mul", ["m", "zero"], ["mask"])],
            [1, 1, 320, 320],
            [helper.make_tensor("zero", TensorProto.FLOAT, [], [0.0])]),
        "wrong_shape.onnx": model(
            "wrong_shape",
            [helper.make_node("ReduceMean", ["image"], ["mask"], axes=[1, 2, 3], keepdims=1)],
            [1, 1, 1, 1]),
        "nearest_x4.onnx": upscaler("nearest_x4", 4.0),
        "half_x4.onnx": upscaler("half_x4", 2.0),
    }
    for name, m in models.items():
        onnx.save(m, os.path.join(out, name))


if __name__ == "__main__":
    main()
