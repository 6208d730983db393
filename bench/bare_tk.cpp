// The floor for the start-up benchmark: Tcl and Tk loaded and an empty root
// window drawn, with nothing of ours. Both windows pay at least this much.
#include <tcl.h>
#include <tk.h>

#include <cstdio>

#include "ready_line.h"

int main(int, char** argv) {
  Tcl_FindExecutable(argv[0]);
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) return 1;
  Tcl_Eval(interp, "wm geometry . 1000x760; update");
  say_ready();
  return 0;
}
