/*
 * Builds the login dialog, brings up sound on first show and, on LOGIN, stores the scrambled
 * credentials in the console context, sends the login request and starts the socket before closing
 * as accepted. Each line edit has two limits: characters through setMaxLength and UTF-8 bytes
 * through Utf8LimitValidator, and input rejected by the validator shows a note naming the field.
 * The steno choice lives in the console context, the settings store, the corner mark, the check
 * box and the action, and each steno handler updates all of them. Enter and the default button
 * both reach OnLogin through the accept override.
 */
#include "dialogs/cdlglogin.h"

#include "link/agentlinkops.h"
#include "capclogincrypt.h"
#include "capcport.h"
#include "controls/ccolorstaticst.h"
#include "concontext.h"
#include "ground/earlylog.h"
#include "controls/notifystatic.h"
#include "ground/prompter.h"
#include "quillon_version.h"
#include "settings/settingsstore.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>

namespace {

// Refuses input whose UTF-8 form would not fit the stored field: the field
// itself refuses it, so nothing is cut later when the text is stored.
class Utf8LimitValidator : public QValidator {
public:
    Utf8LimitValidator(int maxBytes, QObject* parent) : QValidator(parent), maxBytes_(maxBytes) {}
    State validate(QString& input, int&) const override
    {
        // Returning Invalid makes QLineEdit reject the edit and emit inputRejected. With 45 bytes,
        // 15 characters of three UTF-8 bytes each fit exactly, but 16 such characters (48 bytes)
        // are refused, even though 19 characters are allowed.
        return input.toUtf8().size() > maxBytes_ ? Invalid : Acceptable;
    }

private:
    int maxBytes_;
};

// Scrambles text with key and stores it in field, cut to keep bytes, with a
// NUL after it; returns the bytes stored. Scrambling can produce 0 bytes, so
// the length, not the NUL, says where the text ends.
int storeScrambled(const QByteArray& text, uint8_t key, char* field, size_t fieldSize, int keep)
{
    char scrambled[128];
    const int n = capcLoginScramble(text.constData(), int(text.size()), key, scrambled,
                                    int(sizeof scrambled));
    // The length is capped by keep and then by the field size less one, so the NUL always fits: n
    // 50, keep 45 and a 46-byte field store 45 bytes.
    int len = n < keep ? n : keep;
    if (size_t(len) >= fieldSize)
        len = int(fieldSize) - 1;
    // Zeroing the whole field first means no bytes from a longer earlier value remain after a
    // shorter one.
    std::memset(field, 0, fieldSize);
    std::memcpy(field, scrambled, size_t(len));
    return len;
}

}  // namespace

CDlgLogin::CDlgLogin(QWidget* parent) : QuillonDialog(parent)
{
    setTemplateId(IDD);
    setWindowTitle(QStringLiteral("Quillon Agent"));

    loginEdit_ = new QLineEdit(this);
    passwordEdit_ = new QLineEdit(this);
    phoneEdit_ = new QLineEdit(this);
    loginEdit_->setMaxLength(kFieldMax);
    passwordEdit_->setMaxLength(kFieldMax);
    passwordEdit_->setEchoMode(QLineEdit::Password);
    phoneEdit_->setMaxLength(kPhoneMax);
    loginEdit_->setMinimumWidth(180);
    // Bytes the console context keeps of each (scrambled one for one).
    loginEdit_->setValidator(new Utf8LimitValidator(kStoredMax, loginEdit_));
    passwordEdit_->setValidator(new Utf8LimitValidator(kStoredMax, passwordEdit_));
    phoneEdit_->setValidator(new Utf8LimitValidator(kPhoneStoredMax, phoneEdit_));
    // Input a field refuses is said, not dropped silently.
    limitNote_ = new QLabel(this);
    limitNote_->setTextFormat(Qt::PlainText);
    limitNote_->hide();
    // Each edit is paired with its label and character limit, so the note names the field that
    // refused the input, as in "Phone Number: at most 10 characters".
    const struct {
        QLineEdit* edit;
        const char* name;
        int max;
    } limits[] = {{loginEdit_, "Login ID", kFieldMax},
                  {passwordEdit_, "Password", kFieldMax},
                  {phoneEdit_, "Phone Number", kPhoneMax}};
    for (const auto& l : limits) {
        const QString note = QStringLiteral("%1: at most %2 characters").arg(QLatin1String(l.name)).arg(l.max);
        // The note is captured by value, so each edit's lambda keeps its own text.
        connect(l.edit, &QLineEdit::inputRejected, this, [this, note] {
            limitNote_->setText(note);
            limitNote_->show();
        });
    }
    auto* loginLabel = new QLabel(QStringLiteral("Login ID"), this);
    auto* passwordLabel = new QLabel(QStringLiteral("Password"), this);
    auto* phoneLabel = new QLabel(QStringLiteral("Phone Number"), this);
    loginLabel->setBuddy(loginEdit_);
    passwordLabel->setBuddy(passwordEdit_);
    // The phone field and its label start hidden, but OnLogin still reads and stores the field's
    // text.
    phoneEdit_->hide();
    phoneLabel->hide();

    auto* login = new QPushButton(QStringLiteral("LOGIN"), this);
    auto* cancel = new QPushButton(QStringLiteral("CANCEL"), this);
    login->setDefault(true);
    // LOGIN takes Enter as the default button; with auto-default off, CANCEL does not take Enter
    // when it gets focus.
    cancel->setAutoDefault(false);

    cornerServer_ = new NotifyStatic(QString(), this);
    // The steno corner starts as a space; refreshStenoMark later sets a space or "X" from the
    // context.
    cornerSteno_ = new NotifyStatic(QStringLiteral(" "), this);
    for (NotifyStatic* corner : {cornerServer_, cornerSteno_}) {
        // Each corner is a fixed 10×10 box with a 6-point font, small enough to stay unnoticed.
        corner->setFixedSize(10, 10);
        corner->setAlignment(Qt::AlignCenter);
        QFont small = corner->font();
        small.setPointSize(6);
        corner->setFont(small);
    }
    useSteno_ = new QCheckBox(QStringLiteral("Use Stenograph S/W"), this);
    useSteno_->hide();
    auto* colorField = new CColorStaticST(this);
    // The colour field is hidden and is only placed in the layout and registered under its id.
    colorField->hide();
    reason_ = new QLabel(this);
    reason_->setTextFormat(Qt::PlainText);
    reason_->setWordWrap(true);
    reason_->setStyleSheet(QStringLiteral("color: #B00000;"));
    reason_->hide();
    outputDevice_ = new QLabel(this);
    outputDevice_->setTextFormat(Qt::PlainText);
    outputDevice_->setAlignment(Qt::AlignCenter);

    registerControl(IDC_LOGIN_ID, loginEdit_);
    registerControl(IDC_PASSWORD, passwordEdit_);
    registerControl(IDC_PHONE, phoneEdit_);
    registerControl(1, login);
    registerControl(2, cancel);
    registerControl(IDC_CORNER_SERVER, cornerServer_);
    registerControl(IDC_CORNER_STENO, cornerSteno_);
    registerControl(IDC_USE_STENO, useSteno_);
    registerControl(IDC_COLOR_FIELD, colorField);
    registerControl(IDC_OUTPUT_DEVICE, outputDevice_);

    auto* top = new QHBoxLayout;
    top->addStretch(1);
    top->addWidget(cornerServer_, 0, Qt::AlignTop | Qt::AlignRight);

    auto* form = new QGridLayout;
    form->setHorizontalSpacing(12);
    form->addWidget(loginLabel, 0, 0);
    form->addWidget(loginEdit_, 0, 1);
    form->addWidget(passwordLabel, 1, 0);
    form->addWidget(passwordEdit_, 1, 1);
    form->addWidget(phoneLabel, 2, 0);
    form->addWidget(phoneEdit_, 2, 1);
    form->setColumnStretch(1, 1);

    auto* buttonsColumn = new QVBoxLayout;
    buttonsColumn->addWidget(login);
    buttonsColumn->addWidget(cancel);
    buttonsColumn->addStretch(1);

    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(12, 0, 4, 0);
    middle->addLayout(form, 1);
    middle->addSpacing(12);
    middle->addLayout(buttonsColumn);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(cornerSteno_, 0, Qt::AlignBottom | Qt::AlignRight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(6);
    layout->addLayout(top);
    layout->addLayout(middle);
    layout->addWidget(limitNote_);
    layout->addWidget(useSteno_);
    layout->addWidget(colorField);
    layout->addWidget(reason_);
    layout->addWidget(outputDevice_);
    layout->addLayout(bottom);

    // The corners' functions for the keyboard and the context menu (right
    // click, the menu key); the double-clicks stay as they are.
    serverAction_ = new QAction(QStringLiteral("Server configuration..."), this);
    serverAction_->setShortcut(QKeySequence(Qt::Key_F2));
    stenoAction_ = new QAction(QStringLiteral("Use a stenography program"), this);
    stenoAction_->setShortcut(QKeySequence(Qt::Key_F3));
    stenoAction_->setCheckable(true);
    for (QAction* action : {serverAction_, stenoAction_}) {
        // Window context makes F2 and F3 work wherever the focus is inside the dialog.
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    // Right-clicking or the menu key shows the dialog's actions as its context menu.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    cornerServer_->setToolTip(QStringLiteral("Server configuration (double-click or F2)"));
    cornerServer_->setAccessibleName(QStringLiteral("Server configuration"));
    cornerServer_->setAccessibleDescription(QStringLiteral("Double-click or press F2"));
    cornerSteno_->setToolTip(QStringLiteral("Use a stenography program: on or off (double-click or F3)"));
    cornerSteno_->setAccessibleDescription(QStringLiteral("Double-click or press F3 to switch"));
    connect(serverAction_, &QAction::triggered, this, &CDlgLogin::OnCornerServer);
    connect(stenoAction_, &QAction::triggered, this, &CDlgLogin::OnCornerSteno);

    connect(login, &QPushButton::clicked, this, &CDlgLogin::OnLogin);
    connect(cancel, &QPushButton::clicked, this, &CDlgLogin::reject);
    connect(cornerSteno_, &NotifyStatic::doubleClicked, this, &CDlgLogin::OnCornerSteno);
    connect(cornerServer_, &NotifyStatic::doubleClicked, this, &CDlgLogin::OnCornerServer);
    connect(useSteno_, &QCheckBox::clicked, this, &CDlgLogin::OnUseStenoClicked);
}

void CDlgLogin::setServerNames(const ServerNames& names)
{
    names_ = names;
    namesSet_ = true;
}

ServerNames CDlgLogin::serverNames() const
{
    // Names given by the main window win; otherwise each one comes from the settings store with a
    // built-in default.
    if (namesSet_)
        return names_;
    using namespace settings;
    return ServerNames{readString(kSettings, kIPSVR1, defaultPrimaryHost()),
                       readString(kSettings, kIPSVR2, defaultSecondaryHost()),
                       readString(kSettings, kIPSVR1LOG, defaultSecondaryHost())};
}

QString CDlgLogin::titleText()
{
    const int index = conContext().serverIndex;
    // Server index 1 adds "-TB" after the version; any other index adds nothing.
    return QStringLiteral("Quillon Agent(Ver.%1)%2")
        .arg(QStringLiteral(QUILLON_VERSION_TEXT), index == 1 ? QStringLiteral("-TB") : QString());
}

int CDlgLogin::serverPort(int systemType)
{
    return capcServerPort(systemType);
}

void CDlgLogin::showEvent(QShowEvent* event)
{
    // InitDialog runs before the base show handling; its own guard makes a second show do nothing.
    InitDialog();
    QuillonDialog::showEvent(event);
}

void CDlgLogin::InitDialog()
{
    if (initDone_)
        return;
    // The flag is set before any work, so after a failed sound start a later show does not try
    // again.
    initDone_ = true;
    loginEdit_->setFocus();
    setWindowTitle(titleText());
    refreshStenoMark();
    useSteno_->setChecked(conContext().useStenoSoftware != 0);

    AgentLinkOps& ops = agentLinkOps();
    const int sound = ops.soundInit();
    if (sound < 0) {
        // The first line as always; then which device and why.
        QString text = QStringLiteral("Sound device initial failed");
        const QString detail = ops.soundInitFailure();
        if (!detail.isEmpty())
            text += u'\n' + detail;
        // Newlines become "; " so the log entry stays on one line, while the message box keeps the
        // two lines.
        earlyLog("SOND] " + text.toUtf8().replace('\n', "; "));
        prompter().inform(this, text);
        ops.shutdown(520);
        // The return leaves the output device line empty.
        return;
    }
    // A back end that did not answer in time: the dialog opens all the same
    // and says so where the device's name would be; calls look again.
    if (sound > 0)
        outputDevice_->setText(ops.outputDeviceName());
    else
        outputDevice_->setText(QStringLiteral("Output Device: %1").arg(ops.outputDeviceName()));
}

QString CDlgLogin::limitNote() const
{
    // A hidden note reads as empty, whatever text it last held.
    return limitNote_->isHidden() ? QString() : limitNote_->text();
}

void CDlgLogin::setReason(const QString& text)
{
    reason_->setText(text);
    // The accessible name repeats the text so screen readers read the reason; empty text hides the
    // label.
    reason_->setAccessibleName(text);
    reason_->setVisible(!text.isEmpty());
}

QString CDlgLogin::reason() const
{
    return reason_->text();
}

QString CDlgLogin::unreachableText(const QString& host, int port, int error)
{
    // Known codes get short words and any other code gets the lower-cased strerror text. For
    // example, a blank host, port 33210 and ECONNREFUSED give "Cannot reach (no server
    // name):33210: connection refused".
    QString why;
    switch (error) {
    case 0:
        return QString();
    case AgentLinkOps::kConnectNoAddress:
        why = QStringLiteral("name not found");
        break;
    case ECONNREFUSED:
        why = QStringLiteral("connection refused");
        break;
    case ETIMEDOUT:
        why = QStringLiteral("timed out");
        break;
    case ENETUNREACH:
        why = QStringLiteral("network unreachable");
        break;
    case EHOSTUNREACH:
        why = QStringLiteral("host unreachable");
        break;
    default:
        why = QString::fromLocal8Bit(std::strerror(error)).toLower();
        break;
    }
    const QString name = host.trimmed().isEmpty() ? QStringLiteral("(no server name)") : host.trimmed();
    return QStringLiteral("Cannot reach %1:%2: %3").arg(name).arg(port).arg(why);
}

void CDlgLogin::refreshStenoMark()
{
    const bool steno = conContext().useStenoSoftware != 0;
    // A space means the program is in use and "X" means it is not; the action's check state
    // follows, so the context menu shows the current choice.
    cornerSteno_->setText(steno ? QStringLiteral(" ") : QStringLiteral("X"));
    cornerSteno_->setAccessibleName(steno ? QStringLiteral("Stenography program: on")
                                          : QStringLiteral("Stenography program: off (typing)"));
    stenoAction_->setChecked(steno);
}

void CDlgLogin::OnLogin()
{
    // The fields are copied before the check, so the getters return the attempt even when it is
    // refused.
    loginId_ = loginEdit_->text();
    password_ = passwordEdit_->text();
    phoneNumber_ = phoneEdit_->text();
    // An empty ID or password returns with no message and the dialog stays open.
    if (password_.isEmpty() || loginId_.isEmpty())
        return;

    if (beforeLoginHook_)
        beforeLoginHook_();
    ConsoleContext& c = conContext();
    // The lengths of the ID and password are kept because scrambled bytes may include 0. The phone
    // number's length is not kept, and txLogin receives only its field.
    c.userIdLen = storeScrambled(loginId_.toUtf8(), CAPC_LOGIN_KEY_USER_ID, c.userId,
                                 sizeof c.userId, kStoredMax);
    c.passwordLen = storeScrambled(password_.toUtf8(), CAPC_LOGIN_KEY_PASSWORD, c.password,
                                   sizeof c.password, kStoredMax);
    storeScrambled(phoneNumber_.toUtf8(), CAPC_LOGIN_KEY_PHONE, c.phoneNumber,
                   sizeof c.phoneNumber, kPhoneStoredMax);
    c.loginMode = 0;

    AgentLinkOps& ops = agentLinkOps();
    ops.txLogin(c.userId, c.userIdLen, c.password, c.passwordLen, c.phoneNumber,
                QUILLON_VERSION_MAJOR, QUILLON_VERSION_MINOR, QUILLON_VERSION_PATCH,
                c.captionerType);
    if (conIsPublished() && linkTryHook_)
        linkTryHook_();
    ops.socketStart(c.serverHost, serverPort(c.systemType));
    // The state is set to pending before accept closes the dialog, so whatever runs after the
    // dialog closes sees the login as under way.
    c.loginState = LOGIN_STATE_PENDING;
    QuillonDialog::accept();
}

void CDlgLogin::accept()
{
    // Enter and the default button both go through LOGIN's checks.
    OnLogin();
}

void CDlgLogin::OnCornerSteno()
{
    ConsoleContext& c = conContext();
    c.useStenoSoftware = c.useStenoSoftware ? 0 : 1;
    settings::writeInt(settings::kSettings, settings::kUseStenoSW, c.useStenoSoftware);
    refreshStenoMark();
    useSteno_->setChecked(c.useStenoSoftware != 0);
}

void CDlgLogin::OnUseStenoClicked()
{
    ConsoleContext& c = conContext();
    // The click has already changed the check box, so its new state becomes the setting.
    c.useStenoSoftware = useSteno_->isChecked() ? 1 : 0;
    settings::writeInt(settings::kSettings, settings::kUseStenoSW, c.useStenoSoftware);
    refreshStenoMark();
}

void CDlgLogin::OnCornerServer()
{
    // The configuration dialog is modal and receives the current server names; cancelling it
    // leaves everything unchanged.
    CDlgServerConfig dialog(serverNames(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // After an accepted change the title is refreshed, the user is asked to restart, and the agent
    // shuts down with the same code that a failed sound start uses.
    setWindowTitle(titleText());
    prompter().inform(this, QStringLiteral("The server configuration has changed. Please restart now."));
    agentLinkOps().shutdown(520);
}
