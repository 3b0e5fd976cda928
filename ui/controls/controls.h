// The controls the window is made of, each a thin layer over a Qt widget that gives it the
// contents, events and behaviour the program relies on; one header per control.
#pragma once

#include "controls/boxes.h"         // message and error boxes, Guarded, the application
#include "controls/image.h"         // the picture
#include "controls/labeled_edit.h"  // edit fields
#include "controls/memo.h"          // the log
#include "controls/string_grid.h"   // the value grid
#include "controls/timer.h"         // the timer
