/*
 * Base for views bound to a StatusDashboardModel and its settings: once followModel subscribes,
 * each change schedules a redraw on the next event-loop turn, coalesced with any others, and the
 * clock and screenshot mode are held for subclasses.
 */
#include "presentation/ModelBoundView.hpp"

#include "presentation/ScreenshotMode.hpp"

#include <QTimer>

#include <utility>

namespace brindleaf {

ModelBoundView::ModelBoundView(StatusDashboardModel& model, QWidget* parent)
    : QWidget(parent), model_(model), clock_(currentDate), screenshotMode_(brindleaf::isScreenshotMode()) {}

ModelBoundView::~ModelBoundView() {
    // Observers exist only after followModel; without it there is nothing to remove.
    if (!following_) return;
    model_.removeObserver(modelObserver_);
    model_.settings().removeObserver(settingsObserver_);
}

void ModelBoundView::followModel() {
    modelObserver_ = model_.addObserver([this](StatusDashboardModel::Property) { scheduleApply(); });
    settingsObserver_ = model_.settings().addObserver([this](ProviderSettingsStore::Property) { scheduleApply(); });
    following_ = true;
    // The first redraw happens at once rather than on the next turn.
    apply();
}

void ModelBoundView::setClock(Clock clock) {
    // An empty clock falls back to currentDate.
    clock_ = clock ? std::move(clock) : Clock(currentDate);
    scheduleApply();
}

void ModelBoundView::setScreenshotMode(bool on) {
    screenshotMode_ = on;
    scheduleApply();
}

void ModelBoundView::scheduleApply() {
    // Coalesces: any number of changes in one turn give a single apply.
    if (applyPending_) return;
    applyPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Skipped if apply already ran meanwhile; the timer's context is this view, so it is not
        // called once the view is destroyed.
        if (applyPending_) apply();
    });
}

void ModelBoundView::apply() {
    // Cleared before redraw so changes made during it schedule another apply.
    applyPending_ = false;
    redraw();
}

SessionRowActions ModelBoundView::sessionRowActions() const {
    StatusDashboardModel* model = &model_;
    return {
        [model](int64_t pid) {
            // Each action calls whichever handler the model holds at that moment and does nothing
            // while it is unset.
            if (model->actions.onGoToSession) model->actions.onGoToSession(pid);
        },
        [model](int64_t pid, std::function<void(SessionJumpCheck)> answer) {
            if (model->actions.onCheckGoToSession) model->actions.onCheckGoToSession(pid, std::move(answer));
        },
        [model](const std::string& machine, const std::string& sessionID) {
            if (model->actions.onGoToFarSession) model->actions.onGoToFarSession(machine, sessionID);
        },
        [model](const std::string& machine, const std::string& sessionID,
                std::function<void(SessionJumpCheck)> answer) {
            if (model->actions.onCheckGoToFarSession)
                model->actions.onCheckGoToFarSession(machine, sessionID, std::move(answer));
        },
    };
}

} // namespace brindleaf
