/*
 * Builds the agent's modal configuration dialog: stenography software, ring-tone volume, shortcut
 * words, caption-screen font, automatic transmit count, a few flags and a hidden password change.
 * Values live in members that mirror the settings store. The constructor reads them, RunModal
 * calls OnInitDialog to put them into the controls and then runs the dialog, and OnOK validates,
 * copies the fields back and writes every value to the store. Check boxes and the list update
 * their members as they are clicked, while text fields are read only on closing. CancelForRinging
 * closes the dialog, and any font dialog it opened, from outside.
 */
#include "dialogs/dlgconfig.h"

#include "link/agentlinkops.h"
#include "captions/captionreportlink.h"
#include "capclogincrypt.h"
#include "dialogs/cfontconfig.h"
#include "concontext.h"
#include "controls/notifystatic.h"
#include "ground/prompter.h"
#include "settings/settingsstore.h"
#include "sound/soundplayer.h"
#include "captions/userscreendisplay.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QVBoxLayout>
#include <climits>
#include <cstring>

using namespace settings;

namespace {

// Scrambled credentials are kept cut to this many bytes (as at login).
constexpr int kCredentialKeep = 45;

// Scrambles a password as the login dialog does; returns the bytes.
QByteArray scramblePassword(const QString& text)
{
    const QByteArray plain = text.toUtf8();
    // The scrambled bytes go into a 128-byte buffer and only the first kCredentialKeep are kept. A
    // password that scrambles to 60 bytes therefore yields 45, matching how the stored credential
    // is cut.
    char out[128];
    const int n = capcLoginScramble(plain.constData(), int(plain.size()), CAPC_LOGIN_KEY_PASSWORD,
                                    out, int(sizeof out));
    return QByteArray(out, n < kCredentialKeep ? n : kCredentialKeep);
}

// The stored bytes of a scrambled credential: its length field says where
// it ends (scrambled bytes can be 0); a length outside the field gives none.
QByteArray storedCredential(const char* field, size_t size, int length)
{
    // The length must be strictly below the field size. For a 46-byte field a length of 45 gives
    // 45 bytes, while 46 or -1 gives an empty array.
    if (length < 0 || size_t(length) >= size)
        return QByteArray();
    return QByteArray(field, length);
}

// Removes control characters; returns true when any was removed.
bool stripControlChars(QString* word)
{
    // Characters are copied into a new string. Removal can only shorten it, so equal sizes mean
    // nothing was removed, and the word is then left untouched.
    QString kept;
    kept.reserve(word->size());
    for (QChar ch : *word)
        if (ch.category() != QChar::Other_Control)
            kept.append(ch);
    if (kept.size() == word->size())
        return false;
    *word = kept;
    return true;
}

}  // namespace

const QStringList& DlgConfig::stenoListOrder()
{
    // This list is built once, on the first call, and fills the combo in this order. A list index
    // is therefore not a captioner type; the type is found from the entry's text instead.
    static const QStringList order{
        QStringLiteral("AccuCAP > ANSI"),    QStringLiteral("CaseCAT > CaseView"),
        QStringLiteral("DigitCAT > ANSI"),   QStringLiteral("EclipseCAT > ANSI"),
        QStringLiteral("ProCAT > PlainText"), QStringLiteral("StenoCAT > Bridge"),
    };
    return order;
}

QString DlgConfig::integerPromptText() { return QStringLiteral("Please enter an integer."); }
QString DlgConfig::controlCharsText()
{
    return QStringLiteral("Control characters were removed from the shortcut words.");
}
QString DlgConfig::wrongPasswordText() { return QStringLiteral("ERROR: Wrong current password"); }
QString DlgConfig::shortPasswordText()
{
    return QStringLiteral("ERROR: You password too short(more than 6 characters)");
}
QString DlgConfig::confirmPasswordText()
{
    return QStringLiteral("ERROR: Confirm your new password");
}

// The constructor only builds the controls and loads the members. The controls get their values in
// OnInitDialog, which RunModal calls before each exec.
DlgConfig::DlgConfig(UserScreenDisplay* captionScreen, CaptionReportLink* report,
                     QWidget* parent)
    : QuillonDialog(parent), captionScreen_(captionScreen), report_(report)
{
    setTemplateId(IDD);
    setWindowTitle(QStringLiteral("QuillonAgent Configuration"));

    // The groups in the order of the template (also the order of the Tab key).
    QGroupBox* stenoGroup = buildStenoGroup();
    QGroupBox* ringGroup = buildRingGroup();
    QGroupBox* wordGroup = buildWordGroup();
    QGroupBox* screenGroup = buildScreenGroup();
    QGroupBox* spaceGroup = buildSpaceGroup();
    QGroupBox* etcGroup = buildEtcGroup();
    QGroupBox* pwGroup = buildPasswordGroup();

    // ---- OK / CANCEL ----
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("CANCEL"), this);
    ok->setDefault(true);
    cancel->setAutoDefault(false);
    registerControl(1, ok);
    registerControl(2, cancel);
    connect(ok, &QPushButton::clicked, this, &DlgConfig::accept);
    connect(cancel, &QPushButton::clicked, this, &DlgConfig::reject);

    auto* left = new QVBoxLayout;
    left->addWidget(stenoGroup);
    left->addWidget(ringGroup);
    left->addWidget(wordGroup);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(screenGroup);
    right->addWidget(spaceGroup);
    right->addWidget(etcGroup);
    right->addStretch(1);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addWidget(pwGroup);
    layout->addLayout(buttons);

    // Construction: the members from the store. Words are cut to their
    // fields; the captioner type goes to the console for LOGIN.
    readIntegers();
    macNoise_ = cutText(readString(kSettings, kMacNosiyVoice, QString()), kWordMax);
    macNoVoice_ = cutText(readString(kSettings, kMacNoVoice, QString()), kWordMax);
    macMisuse_ = cutText(readString(kSettings, kMacMisuse, QString()), kWordMax);
    macAnswer_ = cutText(readString(kSettings, kMacAnswerCmd, QString()), kWordMax);
    conContext().captionerType = captionerType_;
    // The hidden radio at radioIndex_ starts checked. The button group's click handler is the only
    // other place in this file that changes the index.
    radios_[radioIndex_]->setChecked(true);
}

// ---- the group boxes: each builds its controls, registers them by id and
// connects them ----------------------------------------------------------------------------

QGroupBox* DlgConfig::buildStenoGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Stenography Software"), this);
    stenoList_ = new QComboBox(group);
    stenoList_->setAccessibleName(QStringLiteral("Stenography software"));
    stenoList_->addItems(stenoListOrder());
    auto* tcpPort = new QLabel(QStringLiteral("TCP Port: 3321"), group);
    // The radios are hidden but keep their template ids and texts. The button group makes them
    // exclusive, and its ids 0 to 5 are the indices into radios_.
    static const char* const radioTexts[6] = {"Eclipse",  "ProCAT",   "CaseCATalyst",
                                              "DigitCAT", "AccuCAP",  "StenoCAT"};
    static const int radioIds[6] = {IDC_RADIO_ECLIPSE,  IDC_RADIO_PROCAT,  IDC_RADIO_CASECAT,
                                    IDC_RADIO_DIGITCAT, IDC_RADIO_ACCUCAP, IDC_RADIO_STENOCAT};
    auto* radioGroup = new QButtonGroup(this);
    for (int i = 0; i < 6; ++i) {
        radios_[i] = new QRadioButton(QString::fromLatin1(radioTexts[i]), group);
        radios_[i]->hide();
        radioGroup->addButton(radios_[i], i);
        registerControl(radioIds[i], radios_[i]);
    }
    auto* layout = new QVBoxLayout(group);
    layout->addWidget(stenoList_);
    layout->addWidget(tcpPort);
    for (QRadioButton* r : radios_)
        layout->addWidget(r);

    registerControl(IDC_STENO_LIST, stenoList_);
    // A choice the user makes (also the entry already shown); selecting an
    // entry from the code does not change the captioner type.
    connect(stenoList_, &QComboBox::activated, this, &DlgConfig::OnStenoListChosen);
    // A click stores the radio's group id (0 to 5) in radioIndex_. Nothing in this dialog writes
    // that index to the store.
    connect(radioGroup, &QButtonGroup::idClicked, this, [this](int id) { radioIndex_ = id; });
    return group;
}

QGroupBox* DlgConfig::buildRingGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Ring Tone Volume"), this);
    ringVolume_ = new QSlider(Qt::Horizontal, group);
    ringVolume_->setAccessibleName(QStringLiteral("Ring tone volume"));
    // The slider's value is the ring-tone level itself, from 0 to kRingToneMax, with one level per
    // step, page step and tick.
    ringVolume_->setRange(0, kRingToneMax);
    ringVolume_->setTickPosition(QSlider::TicksBelow);
    ringVolume_->setTickInterval(1);
    ringVolume_->setSingleStep(1);
    ringVolume_->setPageStep(1);
    auto* ringMin = new QLabel(QStringLiteral("Min."), group);
    auto* ringMax = new QLabel(QStringLiteral("Max."), group);
    auto* preview = new QPushButton(QStringLiteral("Preview"), group);
    preview->setAutoDefault(false);
    auto* layout = new QHBoxLayout(group);
    layout->addWidget(ringMin);
    layout->addWidget(ringVolume_, 1);
    layout->addWidget(ringMax);
    layout->addSpacing(8);
    layout->addWidget(preview);

    registerControl(IDC_RING_VOLUME, ringVolume_);
    registerControl(IDC_RING_MIN, ringMin);
    registerControl(IDC_RING_MAX, ringMax);
    registerControl(IDC_PREVIEW, preview);
    connect(preview, &QPushButton::clicked, this, &DlgConfig::OnPreview);
    return group;
}

QGroupBox* DlgConfig::buildWordGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Shortcut word of button"), this);
    macAnswerEdit_ = new QLineEdit(group);
    macNoiseEdit_ = new QLineEdit(group);
    macNoVoiceEdit_ = new QLineEdit(group);
    macMisuseEdit_ = new QLineEdit(group);
    // Each field takes at most kWordMax characters, the same limit the constructor cuts the stored
    // words to.
    for (QLineEdit* e : {macAnswerEdit_, macNoiseEdit_, macNoVoiceEdit_, macMisuseEdit_})
        e->setMaxLength(kWordMax);
    macAnswerEdit_->setAccessibleName(QStringLiteral("Shortcut word of the Answer button"));
    macNoiseEdit_->setAccessibleName(QStringLiteral("Shortcut word of the Noise button"));
    macNoVoiceEdit_->setAccessibleName(QStringLiteral("Shortcut word of the NoVoice button"));
    macMisuseEdit_->setAccessibleName(QStringLiteral("Shortcut word of the Misuse button"));
    // Only the Answer word is visible. The other three fields are hidden, yet they are still
    // filled, read and saved the same way.
    macNoiseEdit_->hide();
    macNoVoiceEdit_->hide();
    macMisuseEdit_->hide();
    auto* layout = new QGridLayout(group);
    layout->addWidget(new QLabel(QStringLiteral("'Answer' button :"), group), 0, 0);
    layout->addWidget(macAnswerEdit_, 0, 1);
    layout->addWidget(macNoiseEdit_, 1, 1);
    layout->addWidget(macNoVoiceEdit_, 2, 1);
    layout->addWidget(macMisuseEdit_, 3, 1);
    layout->setColumnStretch(1, 1);

    registerControl(IDC_MAC_ANSWER, macAnswerEdit_);
    registerControl(IDC_MAC_NOISE, macNoiseEdit_);
    registerControl(IDC_MAC_NO_VOICE, macNoVoiceEdit_);
    registerControl(IDC_MAC_MISUSE, macMisuseEdit_);
    return group;
}

QGroupBox* DlgConfig::buildScreenGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Configure of caption screen"), this);
    auto* setFont = new QPushButton(QStringLiteral("Set Font/ Color.."), group);
    setFont->setAutoDefault(false);
    auto* layout = new QHBoxLayout(group);
    layout->addWidget(setFont);
    layout->addStretch(1);

    registerControl(IDC_SET_FONT, setFont);
    connect(setFont, &QPushButton::clicked, this, &DlgConfig::OnSetFont);
    return group;
}

QGroupBox* DlgConfig::buildSpaceGroup()
{
    auto* group =
        new QGroupBox(QStringLiteral("Automatic transmit space count(Hand write Only)"), this);
    transmitSpaces_ = new QLineEdit(group);
    // Digits only; ten digits reach the largest count the store can hold.
    transmitSpaces_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")),
                                        transmitSpaces_));
    transmitSpaces_->setMaxLength(10);
    transmitSpaces_->setFixedWidth(70);
    transmitSpaces_->setAccessibleName(QStringLiteral("Automatic transmit space count"));
    auto* layout = new QHBoxLayout(group);
    layout->addWidget(new QLabel(QStringLiteral("Transmit every"), group));
    layout->addWidget(transmitSpaces_);
    layout->addWidget(new QLabel(QStringLiteral("spaces."), group));
    layout->addStretch(1);

    registerControl(IDC_TRANSMIT_SPACES, transmitSpaces_);
    return group;
}

QGroupBox* DlgConfig::buildEtcGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Etc."), this);
    autoHideBox_ =
        new QCheckBox(QStringLiteral("Hide the window automatically during a service"), group);
    beepBox_ = new QCheckBox(QStringLiteral("Beep when the network is unstable"), group);
    reportBox_ = new QCheckBox(QStringLiteral("Report Caption Text (For Test Only)"), group);
    // The small mark shows "A" while the console's test auto-answer flag is set. Double-clicking
    // it toggles that flag through OnAutoAnswerMark.
    autoAnswerMark_ = new NotifyStatic(QStringLiteral(" "), group);
    autoAnswerMark_->setFixedSize(8, 8);
    autoAnswerMark_->setAlignment(Qt::AlignCenter);
    QFont small = autoAnswerMark_->font();
    small.setPixelSize(7);
    autoAnswerMark_->setFont(small);
    auto* layout = new QGridLayout(group);
    layout->addWidget(autoHideBox_, 0, 0);
    layout->addWidget(beepBox_, 1, 0);
    layout->addWidget(reportBox_, 2, 0);
    layout->addWidget(autoAnswerMark_, 2, 1, Qt::AlignRight | Qt::AlignBottom);
    layout->setColumnStretch(0, 1);

    registerControl(IDC_AUTO_HIDE, autoHideBox_);
    registerControl(IDC_BEEP_UNSTABLE, beepBox_);
    registerControl(IDC_REPORT_CAPTION, reportBox_);
    registerControl(IDC_AUTO_ANSWER_MARK, autoAnswerMark_);
    // These flags follow each click at once but reach the store only in OnOK. OnInitDialog reloads
    // them from the store, so a cancelled change is lost.
    connect(autoHideBox_, &QCheckBox::clicked, this,
            [this](bool checked) { autoHide_ = checked ? 1 : 0; });
    connect(beepBox_, &QCheckBox::clicked, this,
            [this](bool checked) { beepUnstable_ = checked ? 1 : 0; });
    connect(autoAnswerMark_, &NotifyStatic::doubleClicked, this, &DlgConfig::OnAutoAnswerMark);
    // The report flag has no member of its own: each click goes straight to the report link.
    connect(reportBox_, &QCheckBox::clicked, this, &DlgConfig::OnReportCaption);
    return group;
}

// The password change: built and hidden in this layout; its controls keep
// their ids and handlers.
QGroupBox* DlgConfig::buildPasswordGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Change your password"), this);
    currentPwEdit_ = new QLineEdit(group);
    newPwEdit_ = new QLineEdit(group);
    confirmPwEdit_ = new QLineEdit(group);
    for (QLineEdit* e : {currentPwEdit_, newPwEdit_, confirmPwEdit_}) {
        e->setMaxLength(kWordMax);
        e->setEchoMode(QLineEdit::Password);
    }
    currentPwEdit_->setAccessibleName(QStringLiteral("Current Password"));
    newPwEdit_->setAccessibleName(QStringLiteral("New Password"));
    confirmPwEdit_->setAccessibleName(QStringLiteral("Confirm New Password"));
    auto* change = new QPushButton(QStringLiteral("Change"), group);
    auto* clear = new QPushButton(QStringLiteral("Clear/Cancel"), group);
    change->setAutoDefault(false);
    clear->setAutoDefault(false);
    auto* layout = new QGridLayout(group);
    layout->addWidget(new QLabel(QStringLiteral("Current Password"), group), 0, 0);
    layout->addWidget(currentPwEdit_, 0, 1);
    layout->addWidget(new QLabel(QStringLiteral("New Password"), group), 1, 0);
    layout->addWidget(newPwEdit_, 1, 1);
    layout->addWidget(new QLabel(QStringLiteral("Confirm New Password"), group), 2, 0);
    layout->addWidget(confirmPwEdit_, 2, 1);
    layout->addWidget(new QLabel(QStringLiteral("Note) Please enter 6 ~ 19 characters"), group),
                      3, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(change);
    buttons->addWidget(clear);
    layout->addLayout(buttons, 4, 0, 1, 2);
    group->hide();

    registerControl(IDC_CURRENT_PASSWORD, currentPwEdit_);
    registerControl(IDC_NEW_PASSWORD, newPwEdit_);
    registerControl(IDC_CONFIRM_PASSWORD, confirmPwEdit_);
    registerControl(IDC_CHANGE_PASSWORD, change);
    registerControl(IDC_CLEAR_PASSWORD, clear);
    connect(change, &QPushButton::clicked, this, &DlgConfig::OnChangePassword);
    connect(clear, &QPushButton::clicked, this, &DlgConfig::OnClearPassword);
    return group;
}

void DlgConfig::readIntegers()
{
    // Only the five integers are read here; the words are read once, in the constructor. Reopening
    // the dialog therefore keeps the words from the last closing but resets these values to the
    // stored ones.
    autoTransmitSpace_ = readInt(kSettings, kAutoTransmitSpace, kDefAutoTransmitSpace);
    captionerType_ = readInt(kSettings, kCaptionerType, 0);
    ringTone_ = readInt(kSettings, kMyRingTone, kDefMyRingTone);
    autoHide_ = readInt(kSettings, kAutoHideFlag, 0);
    beepUnstable_ = readInt(kSettings, kBeepUnstableFlag, kDefBeepUnstableFlag);
}

void DlgConfig::fillTextFields()
{
    // The count shown is the member, which takeTextFields may have changed at a cancel, so it need
    // not be the stored count.
    transmitSpaces_->setText(QString::number(autoTransmitSpace_));
    macNoiseEdit_->setText(macNoise_);
    macNoVoiceEdit_->setText(macNoVoice_);
    macMisuseEdit_->setText(macMisuse_);
    macAnswerEdit_->setText(macAnswer_);
}

void DlgConfig::takeTextFields()
{
    // An invalid count leaves autoTransmitSpace_ as it was. The words and the password texts are
    // always copied.
    int spaces = 0;
    if (readTransmitSpaces(&spaces))
        autoTransmitSpace_ = spaces;
    macNoise_ = macNoiseEdit_->text();
    macNoVoice_ = macNoVoiceEdit_->text();
    macMisuse_ = macMisuseEdit_->text();
    macAnswer_ = macAnswerEdit_->text();
    currentPw_ = currentPwEdit_->text();
    newPw_ = newPwEdit_->text();
    confirmPw_ = confirmPwEdit_->text();
}

bool DlgConfig::readTransmitSpaces(int* value) const
{
    // Spaces around the digits are ignored. Empty text fails the conversion, and a count above
    // INT_MAX such as 9999999999, which the ten-digit validator lets through, is refused. In every
    // failing case *value stays unchanged.
    const QString text = transmitSpaces_->text().trimmed();
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < 0 || v > INT_MAX)
        return false;
    *value = int(v);
    return true;
}

int DlgConfig::RunModal()
{
    // OnInitDialog runs before exec so that each showing starts from the members and from freshly
    // read integers. exec returns the dialog's result code.
    OnInitDialog();
    return exec();
}

void DlgConfig::OnInitDialog()
{
    const ConsoleContext& c = conContext();
    // 1. The text fields from the members: the values read at construction
    //    or those the fields held at the last closing.
    fillTextFields();
    // 2. Open, and the integers afresh from the store.
    openFlag_ = 1;
    readIntegers();
    // 3. Ring-tone volume.
    ringVolume_->setValue(ringTone_);
    // 4. Check boxes.
    autoHideBox_->setChecked(autoHide_ != 0);
    beepBox_->setChecked(beepUnstable_ != 0);
    // The report box mirrors the report link's flag; without a link it shows unchecked.
    reportBox_->setChecked(report_ && report_->flag());
    // 5. The password change needs a login.
    const bool loggedIn = c.loginState != LOGIN_STATE_NONE;
    currentPwEdit_->setEnabled(loggedIn);
    newPwEdit_->setEnabled(loggedIn);
    confirmPwEdit_->setEnabled(loggedIn);
    // 6. The test answer mark.
    showAutoAnswerMark();
    // 7. The list entry of the captioner type; none matches a type outside
    //    the table, and then the first entry is shown.
    const int entry = stenoList_->findText(captionerListName(captionerType_), Qt::MatchExactly);
    stenoList_->setCurrentIndex(entry >= 0 ? entry : 0);
    transmitSpaces_->setFocus();
}

// Shows "A" or a blank depending on the console flag. It is called on each open and after each
// toggle.
void DlgConfig::showAutoAnswerMark()
{
    autoAnswerMark_->setText(conContext().autoAnswerForTest ? QStringLiteral("A")
                                                            : QStringLiteral(" "));
}

void DlgConfig::OnStenoListChosen(int index)
{
    // The type comes from the entry's text, not its index, and an unknown text (a negative result)
    // becomes type 0. The value reaches the store only on OK.
    const int type = captionerTypeOfListName(stenoList_->itemText(index));
    captionerType_ = type >= 0 ? type : 0;
}

void DlgConfig::OnPreview()
{
    // Not waited for: a new sound replaces it.
    soundPlayer().play(ringFileName(ringVolume_->value()), SoundMode::Async);
}

void DlgConfig::OnAutoAnswerMark()
{
    ConsoleContext& c = conContext();
    // The toggle is written to the store at once, whether the dialog later ends with OK or CANCEL,
    // and the mark is redrawn from the new value.
    c.autoAnswerForTest = c.autoAnswerForTest ? 0 : 1;
    writeInt(kSettings, kAutoAnsForTst, c.autoAnswerForTest);
    showAutoAnswerMark();
}

void DlgConfig::OnSetFont()
{
    if (captionScreen_) {
        captionScreen_->hide();
        captionScreen_->setVisibleFlag(false);
    }
    // The font dialog lives on the stack, so runningFont_ points to it only while its exec runs
    // and is cleared as soon as exec returns. CancelForRinging uses this pointer to close it.
    CFontConfig font(captionScreen_, this);
    runningFont_ = &font;
    font.exec();
    runningFont_ = nullptr;
}

void DlgConfig::OnReportCaption()
{
    if (!report_)
        return;
    // The new state goes to the report link together with the console's current server host.
    report_->setFlag(reportBox_->isChecked(), conContext().serverHost);
}

// OK and Enter go to OnOK, while Esc and the cancel paths go to OnCancel, so the members are
// updated whichever way the dialog closes.
void DlgConfig::accept()
{
    OnOK();
}

void DlgConfig::reject()
{
    OnCancel();
}

void DlgConfig::OnOK()
{
    // 1. The fields into the members; the count must be a non-negative
    //    integer the store can hold.
    int spaces = 0;
    // Validation comes first. On a bad count the dialog stays open with the field selected, and no
    // member or store value has changed yet.
    if (!readTransmitSpaces(&spaces)) {
        prompter().inform(this, integerPromptText());
        transmitSpaces_->setFocus();
        transmitSpaces_->selectAll();
        return;
    }
    takeTextFields();
    bool stripped = false;
    // The call sits on the left of || so every word is stripped, not just the words up to the
    // first one that changed.
    for (QString* word : {&macNoise_, &macNoVoice_, &macMisuse_, &macAnswer_})
        stripped = stripControlChars(word) || stripped;
    if (stripped) {
        prompter().inform(this, controlCharsText());
        // The fields are refilled so the user sees the cleaned words. The dialog then still goes
        // on to save and close.
        fillTextFields();
    }
    // 2. The count and the volume.
    autoTransmitSpace_ = spaces;
    ringTone_ = ringVolume_->value();
    // 3. The writes, in this order.
    writeInt(kSettings, kAutoTransmitSpace, autoTransmitSpace_);
    // The captioner type written is the member set from the list, not anything taken from the
    // hidden radios.
    writeInt(kSettings, kCaptionerType, captionerType_);
    writeInt(kSettings, kMyRingTone, ringTone_);
    writeInt(kSettings, kAutoHideFlag, autoHide_);
    writeInt(kSettings, kBeepUnstableFlag, beepUnstable_);
    // The words are written only after control characters have been stripped. The main window then
    // gets their lengths in UTF-8 bytes, so "é" counts 2.
    writeString(kSettings, kMacNosiyVoice, macNoise_);
    writeString(kSettings, kMacNoVoice, macNoVoice_);
    writeString(kSettings, kMacMisuse, macMisuse_);
    writeString(kSettings, kMacAnswerCmd, macAnswer_);
    // 4. The main window's word lengths.
    if (onShortcutLengths)
        onShortcutLengths(int(macNoise_.toUtf8().size()), int(macNoVoice_.toUtf8().size()),
                          int(macMisuse_.toUtf8().size()), int(macAnswer_.toUtf8().size()));
    // 5. Close.
    clearPasswordFields();
    // The password texts have already been wiped from the fields and members. The open flag drops
    // before the base accept closes the dialog.
    openFlag_ = 0;
    QuillonDialog::accept();
}

void DlgConfig::OnCancel()
{
    // Cancel writes nothing to the store. Even so, takeTextFields keeps the typed words and any
    // valid count in the members, so the next showing displays them again.
    openFlag_ = 0;
    takeTextFields();
    QuillonDialog::reject();
}

void DlgConfig::CancelForRinging()
{
    // A password change clears the open flag while the dialog stays up, so
    // whether it runs is asked of the window itself.
    if (!isVisible() && !openFlag_)
        return;
    // A running font dialog is rejected first. Its exec then returns once control unwinds back to
    // OnSetFont, which clears runningFont_.
    if (runningFont_)
        runningFont_->reject();
    OnCancel();
}

void DlgConfig::OnChangePassword()
{
    const QString current = currentPwEdit_->text();
    const QString fresh = newPwEdit_->text();
    const QString confirm = confirmPwEdit_->text();
    ConsoleContext& c = conContext();

    // The typed current password is scrambled and compared byte for byte with the console's stored
    // scrambled bytes. A stored length outside its field gives an empty array to compare against.
    if (scramblePassword(current)
        != storedCredential(c.password, sizeof c.password, c.passwordLen)) {
        prompter().inform(this, wrongPasswordText());
        return;
    }
    // The length counts UTF-16 code units of the typed text. It is checked before the confirmation
    // match.
    if (fresh.size() < kMinPasswordLength) {
        prompter().inform(this, shortPasswordText());
        return;
    }
    if (confirm != fresh) {
        prompter().inform(this, confirmPasswordText());
        return;
    }
    // The password itself changes when the server acknowledges.
    const QByteArray scrambled = scramblePassword(fresh);
    // The field is zeroed before the copy so that no bytes of a longer earlier value remain after
    // the new ones.
    std::memset(c.newPassword, 0, sizeof c.newPassword);
    std::memcpy(c.newPassword, scrambled.constData(), size_t(scrambled.size()));
    c.newPasswordLen = int(scrambled.size());
    // The user id is taken by its length field, in the same way as the password.
    const QByteArray userId = storedCredential(c.userId, sizeof c.userId, c.userIdLen);
    if (agentLinkOps().txChangePasswd(userId.constData(), int(userId.size()), c.newPassword,
                                      c.newPasswordLen) < 0) {
        // Not sent: no acknowledgement may apply it.
        std::memset(c.newPassword, 0, sizeof c.newPassword);
        c.newPasswordLen = 0;
    }
    // The fields are cleared and the open flag dropped whether or not the request was sent; the
    // dialog itself stays open.
    clearPasswordFields();
    openFlag_ = 0;
}

void DlgConfig::OnClearPassword()
{
    clearPasswordFields();
}

void DlgConfig::clearPasswordFields()
{
    // Both the edit fields and the member copies are wiped, so a later cancel's takeTextFields
    // finds no password text to keep.
    currentPwEdit_->clear();
    newPwEdit_->clear();
    confirmPwEdit_->clear();
    currentPw_.clear();
    newPw_.clear();
    confirmPw_.clear();
}
