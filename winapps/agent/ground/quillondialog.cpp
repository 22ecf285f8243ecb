/*
 * Routes each expired window timer to the virtual onWindowTimer; the base version ignores it.
 */
#include "ground/quillondialog.h"

QuillonDialog::QuillonDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), timers_(this, [this](int id) { onWindowTimer(id); })
{
}

QuillonDialog::~QuillonDialog() = default;

void QuillonDialog::onWindowTimer(int)
{
}
