#pragma once
// The UrlOpener on the desktop's URL handler (QDesktopServices); no shell is involved.
#include "platform/ui/url_opener.h"

namespace platform {

class QtUrlOpener final : public UrlOpener {
public:
    bool Open(std::string_view url) override;
};

}  // namespace platform
