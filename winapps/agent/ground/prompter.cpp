/*
 * Sends every message box through one replaceable prompter. The global accessor returns an
 * installed prompter when there is one, else a built-in QtPrompter. That prompter runs a modal,
 * plain-text, stay-on-top QMessageBox with the application title.
 */
#include "ground/prompter.h"

#include <QWidget>

Prompter::~Prompter() = default;

bool Prompter::askYesNo(QWidget* parent, const QString& text)
{
    // No is the default button, and only Yes gives true; any other button gives false.
    return ask(parent, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

QString promptTitle()
{
    return QStringLiteral("QuillonAgent");
}

static QMessageBox::StandardButton runBox(QWidget* parent, QMessageBox::Icon icon,
                                          const QString& text,
                                          QMessageBox::StandardButtons buttons,
                                          QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, promptTitle(), text, buttons, parent);
    // Plain text stops server-supplied text from being read as rich-text markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    // The console is always on top; its message boxes must not hide behind it.
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // exec blocks until a button is chosen, and its result is the StandardButton pressed.
    return QMessageBox::StandardButton(box.exec());
}

void QtPrompter::inform(QWidget* parent, const QString& text)
{
    // Notices use the warning icon with a single OK button.
    runBox(parent, QMessageBox::Warning, text, QMessageBox::Ok, QMessageBox::Ok);
}

QMessageBox::StandardButton QtPrompter::ask(QWidget* parent, const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton)
{
    return runBox(parent, QMessageBox::Question, text, buttons, defaultButton);
}

static Prompter* g_installed = nullptr;

Prompter& prompter()
{
    // The built-in prompter is created on the first call and lives until the program ends.
    static QtPrompter product;
    return g_installed ? *g_installed : product;
}

void setPrompter(Prompter* p)
{
    // The pointer is not owned; nullptr returns to the built-in prompter.
    g_installed = p;
}
