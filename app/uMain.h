// The program's main window: the URL box, the "Play" button, the video area and the graph
// component, all read from the stored description uMain.form. What "Play" and closing do lives in
// playback/; the handlers here hand it the window's parts.
#pragma once

#include <vector>

#include "platform/com/unknown.h"
#include "platform/components/graph_component.h"
#include "platform/components/video_window.h"
#include "platform/forms/form.h"
#include "platform/forms/std_controls.h"
#include "platform/media/interfaces.h"
#include "playback/playback.h"

class TForm1 : public forms::TForm {
public:
    // Reads the description (throws forms::FormError when it cannot) and sets the caption.
    // Main thread, after the application object exists.
    TForm1();
    // The components go first (controls newest first, then the graph), then the filter references.
    ~TForm1() override;

    // Published: bound by name from the description; owned by the form, borrowed here.
    components::TFilterGraph* FilterGraph1 = nullptr;
    components::TVideoWindow* VideoWindow1 = nullptr;
    forms::TLabel* Label1 = nullptr;
    forms::TEdit* edtURL = nullptr;
    forms::TButton* btnPlay = nullptr;

    void FormCreate(forms::TComponent* sender);
    // Run the playback control. Exceptions go to the application's error box.
    void btnPlayClick(forms::TComponent* sender);
    void FormClose(forms::TComponent* sender, forms::TCloseAction& action);

    const std::vector<forms::PublishedMethod>& PublishedMethods() const override;
    const std::vector<forms::PublishedField>& PublishedFields() const override;

private:
    com::ComPtr<media::IBaseFilter> AsfReader;
    com::ComPtr<media::IBaseFilter> AudioRenderer;
    void StopPlayback();
    // The parts of this window that the playback control works on; valid while the window is.
    playback::Playback Playback();
};

// The main window while the application runs; null before it is created and after Halt.
extern TForm1* Form1;
