/*
 * Draws a list in which each line carries its own colour, given as a BGR value under kColorRole.
 * The delegate asks the list for every row's height, fill and text colour. A selected line is
 * filled with its own colour and its text inverted; an unselected line draws its text in that
 * colour on the normal base background. Colour 0 means no colour of its own, and the palette's
 * text and highlight colours are used instead.
 */
#include "controls/ccolorlistbox.h"

#include "ground/qcolors.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

CColorListBox::CColorListBox(QWidget* parent) : QListWidget(parent)
{
    setItemDelegate(new CColorListBoxDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

int CColorListBox::AddString(const QString& text, uint32_t bgrColor)
{
    auto* item = new QListWidgetItem(text);
    // Only the low 24 bits are kept: 0xFF0000FF is stored as 0x0000FF.
    item->setData(kColorRole, uint(bgrColor & 0xFFFFFF));
    addItem(item);
    return count() - 1;
}

QString CColorListBox::GetText(int index) const
{
    const QListWidgetItem* it = item(index);
    return it ? it->text() : QString();
}

uint32_t CColorListBox::GetItemColor(int index) const
{
    const QListWidgetItem* it = item(index);
    // An index with no item gives 0, the same value as a line without a colour.
    return it ? uint32_t(it->data(kColorRole).toUInt()) : 0;
}

void CColorListBox::SetCurSel(int index)
{
    // An index outside the list clears the selection and leaves the current row and the scroll
    // position unchanged.
    if (index < 0 || index >= count()) {
        clearSelection();
        return;
    }
    setCurrentRow(index);
    scrollToItem(item(index));
}

int CColorListBox::lineHeight() const
{
    // A line is the text's height with a little room above and below, and
    // never lower than a menu check mark (16 px).
    return qMax(fontMetrics().height() + 4, 16);
}

QColor CColorListBox::lineFillColor(int index, bool selected) const
{
    if (index < 0 || index >= count())
        return QColor();
    if (selected)
        return qcolors::fromBgr(GetItemColor(index));
    return palette().color(QPalette::Active, QPalette::Base);
}

QColor CColorListBox::lineTextColor(int index, bool selected, bool enabled) const
{
    if (index < 0 || index >= count())
        return QColor();
    const uint32_t color = GetItemColor(index);
    const QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
    // A coloured line inverts its colour when selected, so the text stands out against a fill of
    // that same colour; disabled lines are grey.
    if (color != 0) {
        if (selected)
            return qcolors::inverted(qcolors::fromBgr(color));
        return enabled ? qcolors::fromBgr(color) : grey;
    }
    if (selected)
        return palette().color(QPalette::Active, QPalette::HighlightedText);
    return enabled ? palette().color(QPalette::Active, QPalette::Text) : grey;
}

CColorListBoxDelegate::CColorListBoxDelegate(CColorListBox* list)
    : QStyledItemDelegate(list), list_(list)
{
}

QSize CColorListBoxDelegate::sizeHint(const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    // The width is the text's advance plus 8 px, which covers the 2 px inset on each side that
    // paint uses.
    const int width = option.fontMetrics.horizontalAdvance(text) + 8;
    return QSize(width, list_->lineHeight());
}

void CColorListBoxDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    const int row = index.row();
    if (row < 0 || row >= list_->count())
        return;
    const bool selected = option.state & QStyle::State_Selected;
    const bool enabled = list_->isEnabled();

    painter->save();
    painter->fillRect(option.rect, list_->lineFillColor(row, selected));

    // The focus frame is drawn only when the row holds focus and the list itself has focus, over
    // the row's own fill colour.
    if ((option.state & QStyle::State_HasFocus) && list_->hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.backgroundColor = list_->lineFillColor(row, selected);
        list_->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, list_);
    }

    QString text = index.data(Qt::DisplayRole).toString();
    int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    // With tab stops, tabs are expanded; otherwise each tab is drawn as a single space.
    if (list_->UseTabStops())
        flags |= Qt::TextExpandTabs;
    else
        text.replace(u'\t', u' ');
    painter->setPen(list_->lineTextColor(row, selected, enabled));
    // A transparent background keeps the text from painting over the fill drawn above.
    painter->setBackgroundMode(Qt::TransparentMode);
    const QRect textRect = option.rect.adjusted(2, 0, -2, 0);
    painter->drawText(textRect, flags, text);
    painter->restore();
}
