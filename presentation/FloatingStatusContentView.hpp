#pragma once

#include "presentation/ModelBoundView.hpp"
#include "presentation/SessionMachineGroups.hpp"

#include <functional>
#include <memory>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace brindleaf {

class ElidedLabel;
class HoverSymbolButton;
class SessionRowList;
class SessionRowView;

// What the floating status window shows: a large header (a tinted tile with
// the number of active sessions or a check mark, a pulsing dot while agents
// work, the mood's title and summary, a close button), the sample-data notice,
// and every active session as a card, or a quiet empty state; while far
// machines are configured the cards are grouped by machine under one-line
// heads (the machine's name and state), as the dashboard groups them. It reports the
// natural height of its content so the window can fit itself to it, and
// redraws on the next turn after the model or the settings change.
class FloatingStatusContentView final : public ModelBoundView {
    Q_OBJECT
public:
    FloatingStatusContentView(StatusDashboardModel& model, std::function<void()> onClose,
                              std::function<void(double)> onIdealHeight, QWidget* parent = nullptr);
    ~FloatingStatusContentView() override;

    std::vector<SessionRowView*> sessionRows() const;
    // The height of the content, margins included, as last reported.
    double idealHeight() const { return idealHeight_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void redraw() override;

private:
    struct GroupWidgets;
    void applyGroups(const std::vector<SessionMachineGroups::Group>& groups, bool heads);
    void reportHeight();

    std::function<void()> onClose_;
    std::function<void(double)> onIdealHeight_;
    double idealHeight_ = 0;

    QScrollArea* scroll_ = nullptr;
    QWidget* stack_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* tile_ = nullptr;
    QWidget* pulsingDot_ = nullptr;
    ElidedLabel* title_ = nullptr;
    ElidedLabel* summary_ = nullptr;
    HoverSymbolButton* closeButton_ = nullptr;
    QWidget* notice_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    std::vector<std::unique_ptr<GroupWidgets>> groups_;
};

} // namespace brindleaf
