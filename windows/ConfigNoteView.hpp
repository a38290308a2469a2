#pragma once

#include "windows/GeneralPaneContent.hpp"

#include <QWidget>

#include <optional>

class QLabel;

namespace brindleaf {

// Paints a ConfigNote: its text in the secondary style, wrapped, and under it
// its lines in the fixed-width font, selectable so they can be copied. Hidden
// while there is no note.
//
// Object names, for tests: the text "noteText", the lines "noteLines".
class ConfigNoteView final : public QWidget {
    Q_OBJECT

public:
    explicit ConfigNoteView(QWidget* parent = nullptr);

    void setNote(const std::optional<GeneralPaneContent::ConfigNote>& note);

private:
    QLabel* text_;
    QLabel* lines_;
};

} // namespace brindleaf
