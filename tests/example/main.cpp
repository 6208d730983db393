// kelvaro-example: the example tool in a window of its own.
#include "example/example_tool.h"
#include "shell/tool_window.h"

int main(int argc, char** argv) {
  return kelvaro::shell::run(kelvaro::shell::tool_info<kelvaro::example::ExampleTool>(), argc, argv);
}
