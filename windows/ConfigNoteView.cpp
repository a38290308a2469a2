/*
 * Shows an optional configuration note as two stacked labels, an explanatory text above a block of
 * fixed-width lines. setNote fills both from the note's strings and shows the widget, or hides it
 * when there is no note.
 */
#include "windows/ConfigNoteView.hpp"

#include "windows/FormSection.hpp"

#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>

namespace brindleaf {

ConfigNoteView::ConfigNoteView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    text_ = makeLabel({}, TextStyle::footnote, ThemeColor::system(ThemeColor::Role::secondaryLabel), true);
    text_->setObjectName("noteText");
    lines_ = makeLabel({}, TextStyle::footnote, ThemeColor::system(ThemeColor::Role::primaryLabel), true);
    lines_->setObjectName("noteLines");
    // Takes only the family from the system's fixed-width font; its size comes from the text label
    // next.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The footnote's size, whether the style gives it in pixels or in points.
    if (const QFont footnote = text_->font(); footnote.pixelSize() > 0)
        mono.setPixelSize(footnote.pixelSize());
    else
        mono.setPointSizeF(footnote.pointSizeF());
    lines_->setFont(mono);
    lines_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text_);
    layout->addWidget(lines_);
    // Stays hidden until setNote receives a note.
    setVisible(false);
}

void ConfigNoteView::setNote(const std::optional<GeneralPaneContent::ConfigNote>& note) {
    if (!note) {
        setVisible(false);
        return;
    }
    text_->setText(QString::fromStdString(note->text));
    QStringList lines;
    for (const auto& line : note->lines) lines << QString::fromStdString(line);
    lines_->setText(lines.join(QLatin1Char('\n')));
    // A note without lines hides only the lines label, so the layout leaves no gap under the text.
    lines_->setVisible(!lines.isEmpty());
    setVisible(true);
}

} // namespace brindleaf
