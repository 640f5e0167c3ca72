// The engine's file dialog (CefBrowserHost::RunFileDialog) and its callback.
// The mode is one of the four kinds, optionally combined with the flags; the
// callback learns the chosen accept-filter index and paths (empty after a
// cancel), once, on the UI thread.
#pragma once

#include <vector>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefString.h"

enum cef_file_dialog_mode_t {
    FILE_DIALOG_OPEN = 0,
    FILE_DIALOG_OPEN_MULTIPLE = 1,
    FILE_DIALOG_OPEN_FOLDER = 2,
    FILE_DIALOG_SAVE = 3,
    FILE_DIALOG_TYPE_MASK = 0xFF,
    FILE_DIALOG_OVERWRITEPROMPT_FLAG = 0x01000000,
    FILE_DIALOG_HIDEREADONLY_FLAG = 0x02000000,
};

class CefRunFileDialogCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnFileDialogDismissed(int selected_accept_filter,
                                       const std::vector<CefString>& file_paths) = 0;
};
