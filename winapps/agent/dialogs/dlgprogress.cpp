/*
 * Shows a small notice that closes itself after a set time. ShowProgress creates it modeless and
 * shows it at once. The constructor lays out a framed, centred label and starts the lifetime
 * timer, so the lifetime counts from construction. showEvent centres the popup over its parent,
 * and the timer handler closes it; WA_DeleteOnClose then deletes it.
 */
#include "dialogs/dlgprogress.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

DlgProgress* DlgProgress::ShowProgress(QWidget* parent, const QString& text, int lifetimeMs)
{
    auto* popup = new DlgProgress(parent, text, lifetimeMs);
    popup->show();
    return popup;
}

DlgProgress::DlgProgress(QWidget* parent, const QString& text, int lifetimeMs)
    : QuillonDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      text_(text),
      lifetimeMs_(lifetimeMs)
{
    // IDD is recorded only as the template number; the layout below is built in code.
    setTemplateId(IDD);
    setAttribute(Qt::WA_DeleteOnClose);
    // Showing without activating leaves keyboard focus in the window the user was working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setModal(false);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Plain);
    frame->setLineWidth(1);
    outer->addWidget(frame);

    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(18, 14, 18, 14);
    auto* label = new QLabel(text, frame);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    // Registering under IDC_TEXT lets handlers and tests find the label by its template id.
    registerControl(IDC_TEXT, label);
    layout->addWidget(label);

    // The template's two buttons exist but are never shown.
    auto* ok = new QPushButton(QStringLiteral("OK"), frame);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), frame);
    ok->hide();
    cancel->hide();
    registerControl(1, ok);
    registerControl(2, cancel);

    // The minimum width keeps a short text from giving a tiny popup; adjustSize then fits the
    // height to the label.
    setMinimumWidth(260);
    adjustSize();
    startWindowTimer(IDT_LIFETIME, lifetimeMs);
}

void DlgProgress::showEvent(QShowEvent* event)
{
    QuillonDialog::showEvent(event);
    if (QWidget* p = parentWidget()) {
        const QRect pr = p->frameGeometry();
        // Matches the two centres. A parent frame at (100,100) sized 800x600 has centre (499,399);
        // a 260x60 popup's rect centre is (129,29), so it moves to (370,370).
        move(pr.center() - rect().center());
    }
}

void DlgProgress::onWindowTimer(int id)
{
    // Only the lifetime timer ends the popup; other ids are ignored.
    if (id != IDT_LIFETIME)
        return;
    // The timer is stopped first so it cannot fire again while the popup closes.
    stopWindowTimer(IDT_LIFETIME);
    close();
}
