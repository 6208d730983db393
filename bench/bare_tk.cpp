// The floors for the start-up benchmark: Tcl and Tk loaded and the root
// window drawn, with nothing of ours. Bare, it stays empty: what every Tk
// window pays. With "label", it shows one line of Arabic text (fontconfig
// starts and a font opens); with "logo" followed by a PNG's path, that line
// beside the picture (Tk learns the screen's colours for its first photo).
#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <cstring>

#include "ready_line.h"

int main(int argc, char** argv) {
  Tcl_FindExecutable(argv[0]);
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) return 1;
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "label") == 0 || std::strcmp(mode, "logo") == 0) {
    Tcl_Obj* words[] = {Tcl_NewStringObj("label", -1), Tcl_NewStringObj(".l", -1),
                        Tcl_NewStringObj("-text", -1), Tcl_NewStringObj("أداة تجريبية", -1)};
    for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
    if (Tcl_EvalObjv(interp, 4, words, 0) != TCL_OK) return 1;
    for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
    if (std::strcmp(mode, "logo") == 0 && argc > 2) {
      Tcl_Obj* photo[] = {Tcl_NewStringObj("image", -1), Tcl_NewStringObj("create", -1),
                          Tcl_NewStringObj("photo", -1), Tcl_NewStringObj("logo", -1),
                          Tcl_NewStringObj("-file", -1), Tcl_NewStringObj(argv[2], -1)};
      for (Tcl_Obj* w : photo) Tcl_IncrRefCount(w);
      if (Tcl_EvalObjv(interp, 6, photo, 0) != TCL_OK) return 1;
      for (Tcl_Obj* w : photo) Tcl_DecrRefCount(w);
      Tcl_Eval(interp, ".l configure -image logo -compound right");
    }
    Tcl_Eval(interp, "pack .l");
  }
  Tcl_Eval(interp, "wm geometry . 1000x760; update");
  say_ready();
  return 0;
}
