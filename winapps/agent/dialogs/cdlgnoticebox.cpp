#include "dialogs/cdlgnoticebox.h"

#include "controls/ccolorlistbox.h"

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
    list_->setAccessibleName(QStringLiteral("Notices"));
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
    addLine(QString::asprintf("[%02d/%02d %02d:%02d:%02d] ", d.month(), d.day(), t.hour(), t.minute(),
                              t.second()) + from,
            kHeaderColor);
    for (const QString& piece : SplitIntoLines(text))
        addLine(QStringLiteral("   ") + piece, kTextColor);
}

QStringList CDlgNoticeBox::SplitIntoLines(const QString& text)
{
    // Lines of at most kPieceLength characters, broken at the last blank that
    // fits (the blank itself is dropped), so words stay whole; a word longer
    // than a line is cut at the limit.
    QStringList lines;
    const int size = int(text.size());
    int pos = 0;
    while (pos < size) {
        int n = qMin(kPieceLength, size - pos);
        int skip = 0;
        if (pos + n < size) {
            // A blank just after the full line, or the last one inside it.
            for (int i = n; i > 0; --i)
                if (text[pos + i] == u' ') {
                    n = i;
                    skip = 1;
                    break;
                }
            // Keep a surrogate pair on one line.
            if (!skip && n > 1 && text[pos + n - 1].isHighSurrogate())
                --n;
        }
        lines << text.mid(pos, n);
        pos += n + skip;
    }
    return lines;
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
