// The controls the window is made of, each a thin layer over a Qt widget that gives it the
// contents, events and behaviour the program relies on; one header per control.
#pragma once

#include "boxes.h"         // message and error boxes, Guarded, the application
#include "image.h"         // the picture
#include "labeled_edit.h"  // edit fields
#include "memo.h"          // the log
#include "string_grid.h"   // the value grid
#include "timer.h"         // the timer
