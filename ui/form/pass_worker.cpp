#include "form/pass_worker.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace pelimor::ui {
namespace {

// What the worker and the window share; the worker may outlive the wait after a cancel.
struct PassState {
  explicit PassState(const Bitmap& canvas) : surface(canvas) {}
  Bitmap surface;
  std::optional<ProjectionResult> result;
  std::exception_ptr failure;
  std::atomic<bool> abandoned{false};
  std::atomic<bool> done{false};
  // Touched only on the window's thread.
  std::function<void()> on_done;
  std::function<void()> on_overflow;
};

void StartWorker(const PassFunction& pass, const ProjectionRequest& request,
                 std::shared_ptr<const ValueSource> values, std::shared_ptr<PassState> state) {
  auto deliver = [state] {
    state->done = true;
    // An abandoned pass tells nobody; the application may be gone by now.
    if (state->abandoned)
      return;
    QMetaObject::invokeMethod(
        qApp,
        [state] {
          if (state->on_done)
            state->on_done();
        },
        Qt::QueuedConnection);
  };
  try {
    std::thread([pass, request, values = std::move(values), state, deliver] {
      const ChordOverflow overflow = [state] {
        if (state->abandoned)
          return;
        QMetaObject::invokeMethod(
            qApp,
            [state] {
              if (!state->abandoned && state->on_overflow)
                state->on_overflow();
            },
            Qt::BlockingQueuedConnection);
      };
      try {
        state->result = pass(request, *values, state->surface, overflow);
      } catch (...) {
        state->failure = std::current_exception();
      }
      deliver();
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be started: the pass fails with the system's reason, as it would on
    // its thread.
    state->failure = std::current_exception();
    deliver();
  }
}

// Waits until `done`, the loop being quit by whoever sets it. For a moment the user's input
// waits in the queue, so that nothing the work reads can change and no second job can start
// while repaints and the other windows' timers go on; then a modal box offers Cancel, which
// gives up the wait (PassCancelled).
void WaitBehindBox(QEventLoop& loop, const std::atomic<bool>& done, const QString& text) {
  QTimer delay;
  delay.setSingleShot(true);
  QObject::connect(&delay, &QTimer::timeout, &loop, &QEventLoop::quit);
  delay.start(kPassBoxDelayMs);
  if (!done)
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  if (done)
    return;
  QProgressDialog box(text, QStringLiteral("Cancel"), 0, 0);
  box.setWindowTitle(ApplicationTitle());
  box.setWindowModality(Qt::ApplicationModal);
  box.setMinimumDuration(0);
  box.setAutoClose(false);
  box.setAutoReset(false);
  QObject::connect(&box, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
  box.show();
  // The work may have ended while the box was made.
  while (!done && !box.wasCanceled())
    loop.exec();
  if (!done)
    throw PassCancelled();
}

}  // namespace

ProjectionResult RunPassOnWorker(const PassFunction& pass, const ProjectionRequest& request,
                                 std::shared_ptr<const ValueSource> values, Bitmap& canvas,
                                 const std::function<void()>& on_overflow) {
  auto state = std::make_shared<PassState>(canvas);
  QEventLoop loop;
  state->on_done = [&loop] { loop.quit(); };
  state->on_overflow = on_overflow;
  struct Detach {
    PassState& state;
    ~Detach() {
      state.abandoned = true;
      state.on_done = nullptr;
      state.on_overflow = nullptr;
    }
  } detach{*state};
  StartWorker(pass, request, std::move(values), state);

  WaitBehindBox(loop, state->done, QStringLiteral("The pass is running\u2026"));
  canvas = state->surface;
  if (state->failure)
    std::rethrow_exception(state->failure);
  return std::move(*state->result);
}

void RunOnWorker(const QString& text, std::function<void()> work) {
  struct State {
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    std::atomic<bool> abandoned{false};
  };
  auto state = std::make_shared<State>();
  QEventLoop loop;
  // The worker tells the loop through the application's queue, and only while it waits.
  auto loop_alive = std::make_shared<QEventLoop*>(&loop);
  struct Detach {
    State& state;
    QEventLoop*& loop;
    ~Detach() {
      state.abandoned = true;
      loop = nullptr;
    }
  } detach{*state, *loop_alive};
  auto finish = [state, loop_alive] {
    state->done = true;
    if (state->abandoned)
      return;
    QMetaObject::invokeMethod(
        qApp,
        [state, loop_alive] {
          if (!state->abandoned && *loop_alive != nullptr)
            (*loop_alive)->quit();
        },
        Qt::QueuedConnection);
  };
  // A thread that cannot start throws std::system_error, reported as any failure.
  std::thread([work = std::move(work), state, finish] {
    try {
      work();
    } catch (...) {
      state->failure = std::current_exception();
    }
    finish();
  }).detach();

  WaitBehindBox(loop, state->done, text);
  if (state->failure)
    std::rethrow_exception(state->failure);
}

}  // namespace pelimor::ui
