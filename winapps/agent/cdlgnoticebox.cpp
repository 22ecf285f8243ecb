/*
 * Shows notices in a modeless box built on a colour list. Each AddMessage adds a header line in
 * kHeaderColor with the time and the sender, then the text in kTextColor, cut into pieces of at
 * most kPieceLength characters and indented by three spaces. Every added line becomes the current
 * row, so the newest line stays selected and in view. Closing, Enter and Esc only hide the box, so
 * its lines remain for the next ShowBox.
 */
#include "cdlgnoticebox.h"

#include "ccolorlistbox.h"

#include <QPushButton>
#include <QVBoxLayout>

CDlgNoticeBox::CDlgNoticeBox(QWidget* parent) : QuillonDialog(parent)
{
    setTemplateId(IDD);
    setWindowTitle(QStringLiteral("Notice Box"));
    setModal(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    list_ = new CColorListBox(this);
    registerControl(IDC_LIST, list_);
    layout->addWidget(list_);

    // The template's default button is hidden; Enter and Esc only hide the box.
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    ok->hide();
    registerControl(1, ok);
    connect(ok, &QPushButton::clicked, this, &CDlgNoticeBox::accept);

    resize(520, 260);
}

void CDlgNoticeBox::addLine(const QString& line, uint32_t bgrColor)
{
    // AddString appends at the end, so selecting the returned index scrolls the list down to the
    // newest line.
    const int index = list_->AddString(line, bgrColor);
    list_->SetCurSel(index);
}

void CDlgNoticeBox::AddMessage(const QString& text)
{
    AddMessage(text, QDateTime::currentDateTime());
}

void CDlgNoticeBox::AddMessage(const QString& text, const QDateTime& now)
{
    AddMessage(text, now, QStringLiteral("Message from System Manager"));
}

void CDlgNoticeBox::AddMessage(const QString& text, const QDateTime& now, const QString& from)
{
    const QDate d = now.date();
    const QTime t = now.time();
    // Two-digit fields in the order month/day then hour:minute:second, followed by the sender
    // text.
    addLine(QString::asprintf("[%02d/%02d %02d:%02d:%02d] ", d.month(), d.day(), t.hour(), t.minute(),
                              t.second()) + from,
            kHeaderColor);
    int pos = 0;
    // Empty text adds only the header line. A piece that would end on a high surrogate with more
    // text after it is one shorter, so the pair starts the next piece; n > 1 keeps every round
    // moving forward.
    while (pos < text.size()) {
        int n = qMin(kPieceLength, int(text.size()) - pos);
        // Keep a surrogate pair on one line.
        if (n > 1 && pos + n < text.size() && text[pos + n - 1].isHighSurrogate())
            --n;
        addLine(QStringLiteral("   ") + text.mid(pos, n), kTextColor);
        pos += n;
    }
}

void CDlgNoticeBox::ShowBox()
{
    show();
    raise();
    activateWindow();
}

void CDlgNoticeBox::accept()
{
    hide();
}

void CDlgNoticeBox::reject()
{
    hide();
}
