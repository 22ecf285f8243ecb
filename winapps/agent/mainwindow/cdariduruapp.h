// CDarIduruApp: the desk program's application object. Its start operation
// builds the main window and runs it; when the window ends, the program ends.
#pragma once

#include <QApplication>

class CDarIduruApp : public QApplication {
    Q_OBJECT
public:
    CDarIduruApp(int& argc, char** argv);
    // Runs the main window modally; returns the process exit status.
    int StartApplication();

private:
    // A second copy finds the console or stenography port taken: says so.
    // False when the program must end.
    bool CheckPorts();
    // At the first start (no UseStenoSW stored) asks how the person
    // captions and stores it; prints how to switch later.
    void ChooseCaptionInput();
};
