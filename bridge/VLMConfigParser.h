#pragma once
// Reads config.xml: preferences, the service-to-class map, start-up plugins and the start page.

#include "values/Value.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessarin {

class VLMConfigParser {
public:
    // Parses the document; returns false (logging "Failed to initialize XML parser.") when it cannot be
    // opened. A malformed document keeps everything read before the error.
    bool parseFile(const std::filesystem::path& path);
    // The document's bytes: UTF-8, or UTF-16/32 as its byte-order mark or first characters say.
    void parseText(std::string_view xml);

    // Reader callbacks, in document order.
    void startElement(std::string_view element, const std::map<std::string, std::string>& attributes);
    void endElement(std::string_view element);

    std::optional<std::string> featureName;
    std::map<std::string, std::string, std::less<>> pluginsDict;
    Dict settings;
    std::optional<std::string> startPage;
    std::vector<std::string> startupPluginNames;
};

} // namespace tessarin
