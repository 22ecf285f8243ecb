/*
 * Builds a modal dialog that picks one of two servers with a pair of radio buttons and edits the
 * server names held in a private ServerNames copy. The constructor fills the fields from that copy
 * and sets the radios from the console's server index. The radio handlers keep both radios and
 * selection_ in step by hand. Accepting copies the fields back into names_, writes Locale and the
 * three names to the settings store and flushes it, then stores the chosen index and its name in
 * the console context before closing.
 */
#include "dialogs/cdlgserverconfig.h"

#include "concontext.h"
#include "settings/settingsstore.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

CDlgServerConfig::CDlgServerConfig(const ServerNames& names, QWidget* parent)
    : QuillonDialog(parent), names_(names)
{
    setTemplateId(IDD);
    setWindowTitle(QStringLiteral("Server Configure"));

    radio1_ = new QRadioButton(QStringLiteral("Server 1"), this);
    radio2_ = new QRadioButton(QStringLiteral("Server 2"), this);
    // The handlers check one radio and clear the other themselves.
    radio1_->setAutoExclusive(false);
    radio2_->setAutoExclusive(false);
    server1_ = new QLineEdit(this);
    server2_ = new QLineEdit(this);
    logServer_ = new QLineEdit(this);
    // This field is registered under IDC_UNUSED_IP only; it is hidden and its text is never read.
    auto* unused = new QLineEdit(this);
    // The log server field stays hidden, but on OK its text is still read from names_.ipsvr1log
    // and saved back to it.
    logServer_->hide();
    unused->hide();
    server1_->setMinimumWidth(220);
    // Screen readers name each field by the server it configures.
    server1_->setAccessibleName(QStringLiteral("Server 1 name"));
    server2_->setAccessibleName(QStringLiteral("Server 2 name"));
    logServer_->setAccessibleName(QStringLiteral("Log server"));
    unused->setAccessibleName(QStringLiteral("Not used"));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("CANCEL"), this);
    ok->setDefault(true);
    cancel->setAutoDefault(false);

    registerControl(IDC_RADIO1, radio1_);
    registerControl(IDC_RADIO2, radio2_);
    registerControl(IDC_SERVER1, server1_);
    registerControl(IDC_SERVER2, server2_);
    registerControl(IDC_LOGSERVER, logServer_);
    registerControl(IDC_UNUSED_IP, unused);
    registerControl(1, ok);
    registerControl(2, cancel);

    auto* grid = new QGridLayout;
    grid->addWidget(radio1_, 0, 0);
    grid->addWidget(server1_, 0, 1);
    grid->addWidget(radio2_, 1, 0);
    grid->addWidget(server2_, 1, 1);
    grid->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(logServer_);
    layout->addWidget(unused);
    layout->addLayout(buttons);

    server1_->setText(names_.ipsvr1);
    server2_->setText(names_.ipsvr2);
    logServer_->setText(names_.ipsvr1log);
    // The console index passes through clampLocale first. A result of 0 checks Server 1, a result
    // of 1 checks Server 2, and any other value leaves both radios unchecked.
    selection_ = settings::clampLocale(conContext().serverIndex);
    radio1_->setChecked(selection_ == 0);
    radio2_->setChecked(selection_ == 1);

    connect(radio1_, &QRadioButton::clicked, this, &CDlgServerConfig::OnRadio1);
    connect(radio2_, &QRadioButton::clicked, this, &CDlgServerConfig::OnRadio2);
    connect(ok, &QPushButton::clicked, this, &CDlgServerConfig::accept);
    connect(cancel, &QPushButton::clicked, this, &CDlgServerConfig::reject);
}

void CDlgServerConfig::OnRadio1()
{
    selection_ = 0;
    radio1_->setChecked(true);
    radio2_->setChecked(false);
}

void CDlgServerConfig::OnRadio2()
{
    selection_ = 1;
    radio1_->setChecked(false);
    radio2_->setChecked(true);
}

void CDlgServerConfig::accept()
{
    using namespace settings;
    names_.ipsvr1 = server1_->text();
    names_.ipsvr1log = logServer_->text();
    names_.ipsvr2 = server2_->text();
    writeInt(kSettings, kLocale, selection_);
    writeString(kSettings, kIPSVR1, names_.ipsvr1);
    writeString(kSettings, kIPSVR2, names_.ipsvr2);
    writeString(kSettings, kIPSVR1LOG, names_.ipsvr1log);
    settings::flush();

    // The index is taken again from the radio state, so with neither radio checked it becomes 1
    // (Server 2). The Locale written above used the value selection_ held before this line.
    selection_ = radio1_->isChecked() ? 0 : 1;
    ConsoleContext& c = conContext();
    c.serverIndex = selection_;
    // The chosen name, unresolved, cut to the field.
    const QByteArray host = (selection_ == 0 ? names_.ipsvr1 : names_.ipsvr2).toUtf8();
    // One byte is kept for the terminator. With a 16-byte field, for example, a 20-byte name keeps
    // its first 15 bytes and byte 15 becomes '\0'.
    const size_t n = std::min(size_t(host.size()), sizeof c.serverHost - 1);
    std::memcpy(c.serverHost, host.constData(), n);
    c.serverHost[n] = '\0';
    QuillonDialog::accept();
}
