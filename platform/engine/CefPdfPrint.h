// Printing a page to a PDF file (CefBrowserHost::PrintToPDF): the settings
// record and the callback told once, on the UI thread, whether the file was
// written.
#pragma once

#include "platform/engine/CefBase.h"
#include "platform/engine/CefString.h"

struct CefPdfPrintSettings {
    int landscape = 0;
    int print_background = 0;
    double scale = 0.0;
    double paper_width = 0.0;
    double paper_height = 0.0;
    int prefer_css_page_size = 0;
    int margin_type = 0;
    double margin_top = 0.0;
    double margin_right = 0.0;
    double margin_bottom = 0.0;
    double margin_left = 0.0;
    CefString page_ranges;
    int display_header_footer = 0;
    CefString header_template;
    CefString footer_template;
    // The URL printed in header and footer.
    CefString header_footer_url;
    int header_footer_enabled = 0;
};

class CefPdfPrintCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnPdfPrintFinished(const CefString& path, bool ok) = 0;
};
