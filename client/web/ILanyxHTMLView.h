#pragma once
// The custom interface of every client web view, declared once where the API module sees it
// too.
#include "platform/imapi/LanyxHTMLView.h"
