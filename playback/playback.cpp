// What "Play" and closing the main window do. For now the window only routes the two events here;
// the graph that plays the stream is built in these members.
#include "app/uMain.h"

void TForm1::btnPlayClick(forms::TComponent*) {}

void TForm1::FormClose(forms::TComponent*, forms::TCloseAction&) { StopPlayback(); }

void TForm1::StopPlayback() {
    AsfReader = nullptr;
    AudioRenderer = nullptr;
}
