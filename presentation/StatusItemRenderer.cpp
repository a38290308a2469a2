/*
 * Turns a snapshot into canvas calls, remembering the shown image, whether the loop plays and the
 * last tooltip, so a render that changes nothing makes no canvas call. The setters only record a
 * flag and stop the loop; the image that flag implies is applied by the next render.
 */
#include "presentation/StatusItemRenderer.hpp"

#include "presentation/StatusWording.hpp"

#include <algorithm>
#include <cstdint>

namespace brindleaf {

std::string StatusItemRenderer::summary(const AgentStatusSnapshot& snapshot) {
    return StatusWording::title(StatusWording::mood(snapshot)) + " \u2014 " + StatusWording::summary(snapshot, 0);
}

void StatusItemRenderer::render(const AgentStatusSnapshot& snapshot) {
    const auto& sessions = snapshot.activeSessions;
    // True when any session is not running; it matters only outside the in-progress state.
    const bool waiting =
        std::any_of(sessions.begin(), sessions.end(), [](const AgentSession& s) { return !s.isRunning(); });

    // Without running frames an in-progress snapshot falls through to the waiting or idle image.
    if (snapshot.state == AgentRunState::inProgress && hasRunningFrames_) {
        if (!suspended_ && !reduceMotion_) {
            show(StatusItemCanvas::Image::runningPlaceholder);
            // playing_ keeps a repeated render from restarting the loop.
            if (!playing_) {
                canvas_.playAnimation();
                playing_ = true;
            }
        } else {
            stop();
            show(StatusItemCanvas::Image::firstRunningFrame);
        }
    } else {
        stop();
        show(waiting ? StatusItemCanvas::Image::waiting : StatusItemCanvas::Image::idle);
    }

    std::string value = summary(snapshot);
    std::string text = "Brindleaf: " + value;
    // The first render always sets the tooltip, since tooltip_ starts empty.
    if (tooltip_ != text) {
        canvas_.setTooltip(text, value);
        tooltip_ = std::move(text);
    }
}

void StatusItemRenderer::iconsReloaded(bool hasRunningFrames) {
    hasRunningFrames_ = hasRunningFrames;
    // Forgetting the shown image makes the next show reach the canvas even for the same kind.
    shown_.reset();
    canvas_.stopAnimation();
    playing_ = false;
}

void StatusItemRenderer::setAnimationSuspended(bool suspended) {
    suspended_ = suspended;
    stop();
}

void StatusItemRenderer::setReduceMotion(bool reduce) {
    reduceMotion_ = reduce;
    stop();
}

void StatusItemRenderer::show(StatusItemCanvas::Image image) {
    if (shown_ == image) return;
    canvas_.showImage(image);
    shown_ = image;
}

void StatusItemRenderer::stop() {
    if (!playing_) return;
    canvas_.stopAnimation();
    playing_ = false;
}

} // namespace brindleaf
