/*
 * Implements the scripted prompter's registration for its lifetime and its recording of calls.
 */
#include "testkit/scriptedprompter.h"

ScriptedPrompter::ScriptedPrompter()
{
    setPrompter(this);
}

ScriptedPrompter::~ScriptedPrompter()
{
    setPrompter(nullptr);
}

void ScriptedPrompter::inform(QWidget*, const QString& text)
{
    // inform and ask append to the same queue, so entries keep the order of all calls, and texts()
    // reduces it to text only.
    entries_.push_back({false, text});
}

QMessageBox::StandardButton ScriptedPrompter::ask(QWidget*, const QString& text,
                                                  QMessageBox::StandardButtons,
                                                  QMessageBox::StandardButton defaultButton)
{
    entries_.push_back({true, text});
    // Queued answers are used first in, first out, one per question; after clear() every question
    // gets its default button.
    if (answers_.empty())
        return defaultButton;
    const QMessageBox::StandardButton answer = answers_.front();
    answers_.pop_front();
    return answer;
}

QStringList ScriptedPrompter::texts() const
{
    QStringList list;
    for (const Entry& e : entries_)
        list << e.text;
    return list;
}
