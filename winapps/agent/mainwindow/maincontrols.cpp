// The main window's controls: the control table, their layout in one compact
// strip, the keyboard rules and the about box.
#include "mainwindow/cdariduruDlg.h"

#include "controls/ccolorstaticst.h"
#include "controls/colorbutton.h"
#include "settings/settingsstore.h"
#include "mainwindow/typingbox.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace {

// Kinds of control in the table.
enum class Kind { Button, ColorButton, Field, Typing };

// Each row describes one control. buildControls walks the table in order, creates the widget its
// kind names, gives it the object name "control<id>", registers it under the id and applies the
// start state. A new row therefore gets a widget and a registry entry without other changes.
struct ControlRow {
    // This is the key that registerControl files the widget under; control(), button(), field()
    // and colorButton() all look widgets up by this value.
    int id;
    Kind kind;
    // Converted with QString::fromLatin1. An empty caption gives a blank widget, as for the typing
    // box and the service field.
    const char* caption;
    bool hidden;    // created invisible; nothing in the program shows it
    bool enabled;   // state after start
};

// Keyboard shortcuts of the buttons: Alt with a letter, which typing a
// caption never produces. Screen readers read them as the buttons' key
// bindings; the tooltips show them.
const struct {
    int id;
    // Combined with Qt::ALT when the shortcut is set, so Key_J becomes Alt+J.
    Qt::Key key;
} kShortcuts[] = {
    {CDarIduruDlg::IDC_JOIN, Qt::Key_J},        {CDarIduruDlg::IDC_ANSWER, Qt::Key_A},
    {CDarIduruDlg::IDC_NOISE, Qt::Key_N},       {CDarIduruDlg::IDC_NOVOICE, Qt::Key_V},
    {CDarIduruDlg::IDC_OLANG, Qt::Key_L},       {CDarIduruDlg::IDC_MISUSE, Qt::Key_M},
    {CDarIduruDlg::IDC_INTERACTIVE, Qt::Key_I}, {CDarIduruDlg::IDC_RECORDED, Qt::Key_R},
    {CDarIduruDlg::IDC_FRAUD, Qt::Key_F},       {CDarIduruDlg::IDC_HOLD, Qt::Key_W},
    {CDarIduruDlg::IDC_REQUEST, Qt::Key_Q},     {CDarIduruDlg::IDC_HO_CANCEL, Qt::Key_C},
    {CDarIduruDlg::IDC_TXDATA, Qt::Key_T},      {CDarIduruDlg::IDC_CAPTION_SCREEN, Qt::Key_S},
    {CDarIduruDlg::IDC_NOTICE, Qt::Key_B},      {CDarIduruDlg::IDC_CONFIG, Qt::Key_G},
    {CDarIduruDlg::IDOK_EXIT, Qt::Key_X},
};

// The control table of the main window (template 102).
const ControlRow kControls[] = {
    {CDarIduruDlg::IDC_JOIN, Kind::Button, "JOIN", false, true},
    {CDarIduruDlg::IDC_ANSWER, Kind::ColorButton, "Answer", false, false},
    {CDarIduruDlg::IDC_REQUEST, Kind::ColorButton, "Request", false, false},
    {CDarIduruDlg::IDC_HO_CANCEL, Kind::Button, "Cancel", false, false},
    {CDarIduruDlg::IDC_NOISE, Kind::Button, "Noise", false, false},
    {CDarIduruDlg::IDC_NOVOICE, Kind::Button, "NoVoice", false, false},
    {CDarIduruDlg::IDC_OLANG, Kind::Button, "O/Lang", false, false},
    {CDarIduruDlg::IDC_MISUSE, Kind::Button, "Misuse", false, false},
    {CDarIduruDlg::IDC_INTERACTIVE, Kind::Button, "Interactive", false, false},
    {CDarIduruDlg::IDC_RECORDED, Kind::Button, "Recorded", false, false},
    {CDarIduruDlg::IDC_FRAUD, Kind::Button, "Fraud", true, false},
    {CDarIduruDlg::IDC_HOLD, Kind::ColorButton, "w/ hold", true, false},
    {CDarIduruDlg::IDC_TYPING, Kind::Typing, "", false, false},
    {CDarIduruDlg::IDC_CAPTION_SCREEN, Kind::Button, "Caption Screen", false, true},
    {CDarIduruDlg::IDC_TXDATA, Kind::Button, "Tx Data", false, false},
    {CDarIduruDlg::IDC_NOTICE, Kind::Button, "Notice Box", false, true},
    {CDarIduruDlg::IDC_CONFIG, Kind::Button, "Config..", false, true},
    {CDarIduruDlg::IDOK_EXIT, Kind::Button, "Exit", false, true},
    {CDarIduruDlg::IDC_SERVICE, Kind::Field, "", false, true},
    {CDarIduruDlg::IDC_LINK_STATUS, Kind::Field, "KA FAIL", false, true},
    {CDarIduruDlg::IDC_STENO_STATE, Kind::Field, "Eclipse", false, true},
    {CDarIduruDlg::IDC_INDICATOR, Kind::Field, ".", false, true},
    {CDarIduruDlg::IDC_LIGHT1, Kind::Field, "1", false, true},
    {CDarIduruDlg::IDC_LIGHT1 + 1, Kind::Field, "2", false, true},
    {CDarIduruDlg::IDC_LIGHT1 + 2, Kind::Field, "3", false, true},
    {CDarIduruDlg::IDC_LIGHT1 + 3, Kind::Field, "4", false, true},
    {CDarIduruDlg::IDC_LIGHT5, Kind::Field, "5", false, true},
    {CDarIduruDlg::IDC_FOCUS_PARK, Kind::Button, "", true, true},
    {CDarIduruDlg::IDC_TS1, Kind::Button, "TS1", true, true},
    {CDarIduruDlg::IDC_TS3, Kind::Button, "TS3", true, true},
    {CDarIduruDlg::IDC_LOGOUT, Kind::Button, "Logout", true, false},
    {CDarIduruDlg::IDCANCEL_HIDDEN, Kind::Button, "Cancel", true, false},
    {CDarIduruDlg::IDC_FIELD_1041, Kind::Field, " ", true, true},
    {CDarIduruDlg::IDC_FIELD_1018, Kind::Field, ".", true, true},
};

}  // namespace

// The program's icon, drawn like the installed quillon-agent.svg: a caption
// bubble on blue. Drawn here so that the window has it without an SVG
// renderer.
QIcon CDarIduruDlg::programIcon()
{
    // The same drawing is made at five sizes, so the icon can use a pixmap near each size it is
    // shown at instead of scaling a single bitmap.
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // All coordinates below are in a 128-unit square and the scale maps them to the pixmap.
        // For example, at 16 pixels the factor is 0.125, so the 120-unit background becomes 15
        // pixels.
        p.scale(size / 128.0, size / 128.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1f, 0x5f, 0xa8));
        p.drawRoundedRect(QRectF(4, 4, 120, 120), 22, 22);
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(14, 30, 100, 56), 10, 10);
        QPolygonF tail;
        tail << QPointF(40, 84) << QPointF(40, 102) << QPointF(60, 84);
        // The tail's top edge at y 84 lies inside the bubble rectangle, which ends at y 86, so the
        // two shapes overlap.
        bubble.addPolygon(tail);
        p.setBrush(Qt::white);
        // simplified() merges the rectangle and the tail into one outline, so the overlap is
        // filled once as a single white shape.
        p.drawPath(bubble.simplified());
        p.setBrush(QColor(0x1f, 0x5f, 0xa8));
        p.drawRoundedRect(QRectF(30, 44, 62, 7), 3.5, 3.5);
        p.drawRoundedRect(QRectF(30, 72, 44, 7), 3.5, 3.5);
        // The middle bar is green and the other two use the background blue.
        p.setBrush(QColor(0x33, 0xb4, 0x00));
        p.drawRoundedRect(QRectF(30, 58, 74, 7), 3.5, 3.5);
        // Ends painting so the pixmap holds the finished drawing when it is added to the icon.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

// These are the shared colours of the main window. kTextInactive is close to kFaceInactive, so a
// colour button set to both shows only a faint caption.
const QColor CDarIduruDlg::kFaceInactive(0xF0, 0xF0, 0xF0);
const QColor CDarIduruDlg::kTextInactive(0xE6, 0xE6, 0xE6);
const QColor CDarIduruDlg::kTextActive(0x01, 0x01, 0x01);
const QColor CDarIduruDlg::kYellow(0xFF, 0xFF, 0x66);
const QColor CDarIduruDlg::kGreen(0x33, 0xFF, 0x00);
const QColor CDarIduruDlg::kHoldOn(0xFF, 0xFF, 0x33);
const QColor CDarIduruDlg::kRed(0xFF, 0x00, 0x00);
const QColor CDarIduruDlg::kOrange(0xFF, 0x80, 0x00);
const QColor CDarIduruDlg::kGrey(0x99, 0x99, 0x99);

CAboutDlg::CAboutDlg(QWidget* parent) : QuillonDialog(parent)
{
    setTemplateId(IDD);
    setWindowTitle(QStringLiteral("Quillon Agent Information"));
    auto* text = new QLabel(QStringLiteral("Quillon Agent, Version 1.0"), this);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    // The only button is the default, so Enter in the box accepts it.
    ok->setDefault(true);
    // Registered under id 1, the same way the main window registers its controls, so it can be
    // found by id.
    registerControl(1, ok);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(text, 1);
    layout->addWidget(ok);
}

void CDarIduruDlg::buildControls()
{
    // The 10-point font is set on the window before any control exists. Every control then
    // inherits it, and all font-metric widths below are measured in it.
    QFont dialogFont = font();
    dialogFont.setPointSize(10);
    setFont(dialogFont);

    for (const ControlRow& row : kControls) {
        const QString caption = QString::fromLatin1(row.caption);
        QWidget* w = nullptr;
        switch (row.kind) {
        case Kind::Button: {
            auto* b = new QPushButton(caption, this);
            // Enter belongs to Tx Data: no button is ever the default.
            b->setAutoDefault(false);
            b->setDefault(false);
            w = b;
            break;
        }
        case Kind::ColorButton:
            w = new ColorButton(caption, this);
            break;
        case Kind::Field: {
            auto* f = new CColorStaticST(caption, this);
            f->setAlignment(Qt::AlignCenter);
            w = f;
            break;
        }
        case Kind::Typing: {
            // This row is the only place typing_ is set. The layout, the height setting and the
            // textChanged connection later in this method dereference it, so the table must keep a
            // Typing row.
            typing_ = new TypingBox(this);
            typing_->setAccessibleName(QStringLiteral("Caption text"));
            w = typing_;
            break;
        }
        }
        w->setObjectName(QStringLiteral("control%1").arg(row.id));
        registerControl(row.id, w);
        w->setEnabled(row.enabled);
        // Hidden rows are still registered, so they can be looked up, enabled and focused by id
        // like visible ones.
        if (row.hidden)
            w->hide();
    }
    // Runs after the loop because it reaches the fields through field(), which finds only
    // registered controls.
    BindControls();
    for (const auto& s : kShortcuts) {
        QPushButton* b = button(s.id);
        b->setShortcut(QKeySequence(Qt::ALT | s.key));
        // The tooltip shows the shortcut in the platform's native form, such as Alt+J.
        b->setToolTip(b->shortcut().toString(QKeySequence::NativeText));
    }

    // Layout: two rows under four group boxes.
    const char* groupCaptions[4] = {"Call", "Handover", "Steno S/W", "Inernet"};
    for (int i = 0; i < 4; ++i)
        groups_[i] = new QGroupBox(QString::fromLatin1(groupCaptions[i]), this);

    // Buttons as wide as their longest caption, so the strip stays compact
    // at any font size or scaling.
    auto compact = [](QWidget* w, int) {
        // The list starts with the current caption. Some ids add a second text the button can be
        // given, such as "Notice(99)", which matches the "Notice(n)" form the notice count
        // produces. The width then fits whichever text is longer.
        QStringList texts{static_cast<QAbstractButton*>(w)->text()};
        switch (controlIdOf(w)) {
        case IDC_JOIN:
            texts << QStringLiteral("Pause");
            break;
        case IDC_REQUEST:
            texts << QStringLiteral("Action");
            break;
        case IDC_NOTICE:
            texts << QStringLiteral("Notice(99)");
            break;
        default:
            break;
        }
        int width = 0;
        for (const QString& t : texts)
            width = std::max(width, w->fontMetrics().horizontalAdvance(t));
        // The width is the widest text advance plus one line height plus 2 pixels. For example, a
        // 50-pixel caption with a 16-pixel line gives 68. The fixed policy stops the grid from
        // stretching the button.
        w->setFixedWidth(width + w->fontMetrics().height() + 2);
        w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    };

    // "Call": JOIN, Answer and the report buttons; the typing box below.
    auto* call = new QGridLayout(groups_[0]);
    call->setContentsMargins(4, 2, 4, 4);
    call->setHorizontalSpacing(3);
    call->setVerticalSpacing(3);
    const int callRow[] = {IDC_JOIN,   IDC_ANSWER,      IDC_NOISE,    IDC_NOVOICE, IDC_OLANG,
                           IDC_MISUSE, IDC_INTERACTIVE, IDC_RECORDED, IDC_FRAUD,   IDC_HOLD};
    int col = 0;
    for (int id : callRow) {
        compact(control(id), 0);
        call->addWidget(control(id), 0, col++);
    }
    typing_->setFixedHeight(typing_->fontMetrics().height() * 2 + 10);
    // After the ten buttons, col is 10. The typing box spans columns 0 to 8 of the second row, and
    // Tx Data takes column 9, under the last button.
    call->addWidget(typing_, 1, 0, 1, col - 1);
    // Caption Screen shares the typing box's cell. SetInputMode shows one or the other, and both
    // keep their size while hidden, so the cell never collapses.
    call->addWidget(control(IDC_CAPTION_SCREEN), 1, 0, 1, col - 1);
    compact(control(IDC_TXDATA), 0);
    call->addWidget(control(IDC_TXDATA), 1, col - 1, 1, 1);

    // "Handover": Request over Cancel.
    auto* handover = new QVBoxLayout(groups_[1]);
    handover->setContentsMargins(4, 2, 4, 4);
    handover->setSpacing(3);
    for (int id : {IDC_REQUEST, IDC_HO_CANCEL}) {
        compact(control(id), 64);
        handover->addWidget(control(id));
    }

    // "Steno S/W": the stenography state, the indicator and five lights.
    auto* steno = new QGridLayout(groups_[2]);
    steno->setContentsMargins(4, 2, 4, 4);
    steno->setSpacing(3);
    // This is only a floor; the fixed width set from the captioner names further down replaces it.
    control(IDC_STENO_STATE)->setMinimumWidth(
        control(IDC_STENO_STATE)->fontMetrics().horizontalAdvance(QStringLiteral("EclipseCAT")) + 8);
    // The state spans the five light columns, and the indicator sits beside it in column 5.
    steno->addWidget(control(IDC_STENO_STATE), 0, 0, 1, 5);
    steno->addWidget(control(IDC_INDICATOR), 0, 5);
    for (int i = 0; i < 5; ++i) {
        // Each light is one line height plus 6 pixels wide, so it stays a small near-square at any
        // font size.
        control(IDC_LIGHT1 + i)->setFixedWidth(control(IDC_LIGHT1 + i)->fontMetrics().height() + 6);
        steno->addWidget(control(IDC_LIGHT1 + i), 1, i);
    }
    control(IDC_INDICATOR)->setFixedWidth(control(IDC_INDICATOR)->fontMetrics().height() + 8);

    // "Inernet": the service text over the link status.
    auto* internet = new QVBoxLayout(groups_[3]);
    internet->setContentsMargins(4, 2, 4, 4);
    internet->setSpacing(3);
    for (int id : {IDC_SERVICE, IDC_LINK_STATUS}) {
        control(id)->setMinimumWidth(
            control(id)->fontMetrics().horizontalAdvance(QStringLiteral("SPECIALIST")) + 12);
        internet->addWidget(control(id));
    }

    // The window's own buttons at the right end.
    ownButtons_ = new QWidget(this);
    auto* own = new QVBoxLayout(ownButtons_);
    own->setContentsMargins(0, 0, 0, 0);
    own->setSpacing(3);
    for (int id : {IDC_NOTICE, IDC_CONFIG, IDOK_EXIT}) {
        compact(control(id), 0);
        own->addWidget(control(id));
    }

    // Fields and controls that the input mode hides keep their place, and
    // the fields are as wide as their widest text: the window keeps one
    // width whatever it shows.
    for (int id : {int(IDC_INDICATOR), IDC_LIGHT1 + 0, IDC_LIGHT1 + 1, IDC_LIGHT1 + 2,
                   IDC_LIGHT1 + 3, IDC_LIGHT1 + 4, int(IDC_TYPING), int(IDC_TXDATA),
                   int(IDC_CAPTION_SCREEN)}) {
        QSizePolicy policy = control(id)->sizePolicy();
        // With retainSizeWhenHidden, a hidden widget keeps its space. Switching the input mode
        // then changes what is seen but not the window's width.
        policy.setRetainSizeWhenHidden(true);
        control(id)->setSizePolicy(policy);
    }
    auto widest = [](QWidget* w, const QStringList& texts) {
        int width = 0;
        for (const QString& t : texts)
            width = std::max(width, w->fontMetrics().horizontalAdvance(t));
        return width;
    };
    QStringList names;
    for (int type = 0; type < 6; ++type)
        names << settings::captionerShortName(type);
    // The state field takes the width of the longest of the six captioner short names plus 12,
    // whichever type is shown later.
    control(IDC_STENO_STATE)->setFixedWidth(widest(control(IDC_STENO_STATE), names) + 12);
    const QStringList serviceTexts{QStringLiteral("SPECIALIST"), QStringLiteral("Click 'JOIN'"),
                                   QStringLiteral("TEST MODE"),  QStringLiteral("Queued: 0"),
                                   QStringLiteral("CA: 999"),    QStringLiteral("911 CALL"),
                                   QStringLiteral("KA FAIL")};
    for (int id : {IDC_SERVICE, IDC_LINK_STATUS})
        control(id)->setFixedWidth(widest(control(id), serviceTexts) + 16);

    // One row, or two where one row is wider than the screen (large fonts,
    // high scaling): the call group above, the other groups below.
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(4, 2, 4, 4);
    rows_->setSpacing(4);
    // rows_ holds two horizontal rows. The second stays empty while everything fits on one row.
    for (QHBoxLayout*& row : rowLayouts_) {
        row = new QHBoxLayout;
        row->setSpacing(4);
        rows_->addLayout(row);
    }
    // SetFixedSize makes the window follow the layout's size hint and prevents manual resizing.
    // adjustSize after a rearrangement therefore shrinks or grows the window to match.
    rows_->setSizeConstraint(QLayout::SetFixedSize);
    // Starts with the single-row arrangement. FitToScreen decides later whether two rows are
    // needed.
    ArrangeRows(false);

    // Buttons with their handlers.
    const struct {
        int id;
        void (CDarIduruDlg::*handler)();
    } clicks[] = {
        {IDC_ANSWER, &CDarIduruDlg::OnAnswer},
        {IDOK_EXIT, &CDarIduruDlg::OnExit},
        {IDC_TXDATA, &CDarIduruDlg::OnTxData},
        {IDC_CONFIG, &CDarIduruDlg::OnConfig},
        {IDC_NOVOICE, &CDarIduruDlg::OnNoVoice},
        {IDC_NOISE, &CDarIduruDlg::OnNoise},
        {IDC_MISUSE, &CDarIduruDlg::OnMisuse},
        {IDC_OLANG, &CDarIduruDlg::OnOLang},
        {IDC_RECORDED, &CDarIduruDlg::OnRecorded},
        {IDC_INTERACTIVE, &CDarIduruDlg::OnInteractive},
        {IDC_FRAUD, &CDarIduruDlg::OnFraud},
        {IDC_HOLD, &CDarIduruDlg::OnHold},
        {IDC_REQUEST, &CDarIduruDlg::OnRequest},
        {IDC_HO_CANCEL, &CDarIduruDlg::OnHandoverCancel},
        {IDC_NOTICE, &CDarIduruDlg::OnMessageBox},
        {IDC_JOIN, &CDarIduruDlg::OnJoin},
        {IDC_CAPTION_SCREEN, &CDarIduruDlg::OnCaptionScreen},
        {IDC_TS3, &CDarIduruDlg::OnTS3},
    };
    for (const auto& c : clicks) {
        // The member-function pointer is copied into the lambda, so each button calls its own
        // handler. Using this as the context ends the connection when the window is destroyed.
        auto handler = c.handler;
        connect(button(c.id), &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    }
    // Typed text reaches OnTypingChanged on every change, including the clear() calls that code
    // wraps in programTextChange_.
    connect(typing_, &QPlainTextEdit::textChanged, this, [this] { OnTypingChanged(); });
}

void CDarIduruDlg::ArrangeRows(bool twoRows)
{
    QWidget* parts[] = {groups_[0], groups_[1], groups_[2], groups_[3], ownButtons_};
    // removeWidget does nothing for a row that does not hold the widget. Running it on both rows
    // clears the parts whatever the previous arrangement was.
    for (QHBoxLayout* row : rowLayouts_)
        for (QWidget* part : parts)
            row->removeWidget(part);
    // Once the widgets are removed, only an earlier stretch item can remain. Deleting it keeps
    // stretches from piling up over repeated calls.
    for (QHBoxLayout* row : rowLayouts_)
        while (QLayoutItem* item = row->takeAt(0))
            delete item;   // the stretch of an earlier arrangement
    // The call group always opens the first row, and its stretch factor of 1 gives it any spare
    // width.
    rowLayouts_[0]->addWidget(groups_[0], 1);
    QHBoxLayout* rest = twoRows ? rowLayouts_[1] : rowLayouts_[0];
    for (QWidget* part : {static_cast<QWidget*>(groups_[1]), static_cast<QWidget*>(groups_[2]),
                          static_cast<QWidget*>(groups_[3]), ownButtons_})
        rest->addWidget(part);
    // In two-row mode, a trailing stretch keeps the second row's parts packed to the left.
    if (twoRows)
        rest->addStretch(1);
    // FitToScreen reads this to know which arrangement is current.
    twoRows_ = twoRows;
}

void CDarIduruDlg::FitToScreen()
{
    QScreen* s = screen();
    // Without a screen there is no available area to measure against, so nothing changes.
    if (!s)
        return;
    const QRect avail = s->availableGeometry();
    // The frame adds a little on each side.
    const int frame = std::max(0, frameGeometry().width() - geometry().width());
    const bool wasTwo = twoRows_;
    // The decision is always based on the single-row width. If two rows are in use, they are
    // collapsed first so the size hint is that of one row.
    if (wasTwo)
        ArrangeRows(false);
    // activate() recomputes the layout now, so sizeHint reflects the arrangement just made.
    rows_->activate();
    // For example, a 1500-pixel hint plus a 10-pixel frame on a screen 1440 pixels wide gives two
    // rows. The same hint on a 1920-pixel screen gives one row.
    const bool twoRows = rows_->sizeHint().width() + frame > avail.width();
    if (twoRows != twoRows_)
        ArrangeRows(twoRows);
    rows_->activate();
    // The window is resized and placed only if the final mode differs from the starting one or the
    // window is visible. A hidden window that ends in its old mode is left alone.
    if (twoRows != wasTwo || isVisible()) {
        adjustSize();
        // Keep the whole frame on the screen it is on.
        QRect f = frameGeometry();
        // The frame rectangle is rebuilt from the new client size plus the frame margins on each
        // axis.
        f.setSize(size() + QSize(frame, std::max(0, frameGeometry().height() - geometry().height())));
        QPoint topLeft = f.topLeft();
        if (f.right() > avail.right())
            topLeft.setX(std::max(avail.left(), avail.right() - f.width() + 1));
        // A frame wider than the screen is pinned to the left edge. Only the horizontal position
        // is ever changed.
        if (topLeft.x() < avail.left())
            topLeft.setX(avail.left());
        if (topLeft != f.topLeft())
            move(topLeft);
    }
}

void CDarIduruDlg::BindControls()
{
    // The colour fields start with the plain dialog face.
    for (int id : {IDC_SERVICE, IDC_LINK_STATUS, IDC_STENO_STATE, IDC_INDICATOR, IDC_FIELD_1041,
                   IDC_FIELD_1018})
        field(id)->SetBkColor(palette().color(QPalette::Window));
    // This range covers exactly the five lights only if IDC_LIGHT5 equals IDC_LIGHT1 + 4, which
    // the control table and buildControls also assume.
    for (int id = IDC_LIGHT1; id <= IDC_LIGHT5; ++id)
        field(id)->SetBkColor(kGrey);
    // Only the four visible fields get a sunken panel and near-black text.
    for (int id : {IDC_SERVICE, IDC_LINK_STATUS, IDC_STENO_STATE, IDC_INDICATOR}) {
        field(id)->setFrameShape(QFrame::Panel);
        field(id)->setFrameShadow(QFrame::Sunken);
        field(id)->SetTextColor(kTextActive);
    }

    // What each field is, and the words for states that only a colour shows,
    // for screen readers and tooltips. The names follow the shown texts.
    using Use = CColorStaticST::WordsUse;
    CColorStaticST* service = field(IDC_SERVICE);
    service->SetDescription(QStringLiteral("Service"));
    // The words are keyed on the same window colour the field starts with, so the start state has
    // words too.
    service->SetColorWords(palette().color(QPalette::Window), QStringLiteral("Not logged in"));
    service->SetColorWords(kGreen, QStringLiteral("Joined, waiting for calls"));
    CColorStaticST* link = field(IDC_LINK_STATUS);
    link->SetDescription(QStringLiteral("Link status"));
    link->SetColorWords(kGreen, QStringLiteral("Up"));
    CColorStaticST* steno = field(IDC_STENO_STATE);
    steno->SetDescription(QStringLiteral("Stenography program"));
    steno->SetColorWordsUse(Use::Always);
    // Red and green are the two colours SetInputMode gives this field.
    steno->SetColorWords(kRed, QStringLiteral("not connected"));
    steno->SetColorWords(kGreen, QStringLiteral("connected"));
    CColorStaticST* indicator = field(IDC_INDICATOR);
    indicator->SetDescription(QStringLiteral("Voice and caption acknowledgement"));
    indicator->SetColorWordsUse(Use::Always);
    indicator->SetColorWords(kGreen, QStringLiteral("voice arriving"));
    indicator->SetColorWords(kRed, QStringLiteral("alarm"));
    // Grey is the colour the indicator gets when a call's state is released.
    indicator->SetColorWords(kGrey, QStringLiteral("no call"));
    for (int i = 0; i < 5; ++i) {
        CColorStaticST* light = field(IDC_LIGHT1 + i);
        light->SetDescription(QStringLiteral("Caption stage %1").arg(i + 1));
        light->SetColorWordsUse(Use::Always);
        // The grey set above as each light's start colour reads as "off".
        light->SetColorWords(kGrey, QStringLiteral("off"));
        light->SetColorWords(kGreen, QStringLiteral("on"));
    }
}

ColorButton* CDarIduruDlg::colorButton(int id) const
{
    // colorButton, field and button are typed lookups through controlAs and differ only in the
    // target type.
    return controlAs<ColorButton>(id);
}

CColorStaticST* CDarIduruDlg::field(int id) const
{
    return controlAs<CColorStaticST>(id);
}

QPushButton* CDarIduruDlg::button(int id) const
{
    return controlAs<QPushButton>(id);
}

void CDarIduruDlg::enableControl(int id, bool on)
{
    // An id with no registered control is ignored.
    if (QWidget* w = control(id))
        w->setEnabled(on);
}

void CDarIduruDlg::setControlText(int id, const QString& text)
{
    QWidget* w = control(id);
    // The text goes to whichever type the control has. CColorStaticST is tested before the plain
    // QLabel branch, so a field gets its own setText. Any other type ignores the text.
    if (auto* b = qobject_cast<QPushButton*>(w))
        b->setText(text);
    else if (auto* f = qobject_cast<CColorStaticST*>(w))
        f->setText(text);  // keeps the spoken text in step
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
}

void CDarIduruDlg::setButtonColors(int id, const QColor& face, const QColor& text)
{
    // Nothing happens unless the id names a ColorButton.
    if (ColorButton* b = colorButton(id)) {
        b->SetFaceColor(face);
        b->SetTextColor(text);
    }
}

void CDarIduruDlg::focusControl(int id)
{
    if (QWidget* w = control(id)) {
        // The parking place is hidden: focus the window itself then, so that
        // no control keeps the keyboard.
        if (w->isHidden())
            setFocus(Qt::OtherFocusReason);
        else
            w->setFocus(Qt::OtherFocusReason);
    }
}

bool CDarIduruDlg::PreTranslateKey(QKeyEvent* key)
{
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // While a call rings and nothing is typed, Enter answers it (as the
        // space bar does on the focused Answer button); otherwise Tx Data.
        if (conContext().ringing.load() && typing_->text().isEmpty() &&
            control(IDC_ANSWER)->isEnabled()) {
            OnAnswer();
            return true;
        }
        // Otherwise Enter always goes to Tx Data, whichever control has focus, because no button
        // is ever the default.
        OnTxData();
        return true;
    case Qt::Key_Escape:
        // Escape minimizes the window instead of letting the dialog reject and close.
        showMinimized();
        return true;
    default:
        return false;
    }
}

bool CDarIduruDlg::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::KeyPress) {
        auto* w = qobject_cast<QWidget*>(watched);
        // Only keys meant for this window, not for its dialogs.
        if (w && w->window() == this && !exiting_)
            if (PreTranslateKey(static_cast<QKeyEvent*>(e)))
                return true;
    }
    // Keys that PreTranslateKey does not consume, and all other events, go to the base filter.
    return QuillonDialog::eventFilter(watched, e);
}

void CDarIduruDlg::contextMenuEvent(QContextMenuEvent* e)
{
    // The window menu's about entry, offered where a Linux desktop offers
    // window commands of a dialog: the context menu.
    QMenu menu(this);
    // In the caption, the ampersand makes A the entry's mnemonic key.
    QAction* about = menu.addAction(QStringLiteral("About QuillonAgent(&A)..."));
    // exec blocks until the menu closes and returns the chosen action, or null if the menu is
    // dismissed.
    if (menu.exec(e->globalPos()) == about)
        ShowAbout();
}

void CDarIduruDlg::ShowAbout()
{
    // The box is modal and lives on the stack, so it is destroyed when exec returns after OK.
    CAboutDlg about(this);
    about.exec();
}
