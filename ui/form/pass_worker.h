// Passes over scenes larger than the grid can hold may take seconds: they run on a worker
// thread while the window keeps repainting, and a box with Cancel appears once one has run
// for a moment.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <stdexcept>

#include "controls/controls.h"
#include "pass/bitmap.h"
#include "pass/projection.h"

namespace pelimor::ui {

// Shown by the box of a long pass.
inline constexpr int kPassBoxDelayMs = 300;

using PassFunction = std::function<ProjectionResult(const ProjectionRequest&, const ValueSource&,
                                                    DrawingSurface&, const ChordOverflow&)>;

// Runs pass on a worker over values (which the worker owns, and may keep after a cancel) and a
// copy of canvas, and returns its result once it is done; canvas then gets what the pass drew,
// also when the pass fails, whose failure is rethrown here. User input waits until the pass is
// done or kPassBoxDelayMs have passed, when a modal box offers Cancel: then PassCancelled is
// thrown, canvas keeps its earlier picture, and the worker's late result is dropped. A chord
// overflow runs on_overflow on this thread while the worker waits.
ProjectionResult RunPassOnWorker(const PassFunction& pass, const ProjectionRequest& request,
                                 std::shared_ptr<const ValueSource> values, Bitmap& canvas,
                                 const std::function<void()>& on_overflow);

// Runs work on a worker thread (a file that may take long to read, a FIFO waiting for its
// writer) in the same way: input waits, repaints go on, and after kPassBoxDelayMs a modal box
// showing text offers Cancel, which throws PassCancelled and leaves the worker to end alone.
// work's failure is rethrown here. work owns what it needs and must not touch the window.
void RunOnWorker(const QString& text, std::function<void()> work);

}  // namespace pelimor::ui
