#include "bridge/VLMConfigParser.h"

#include "bridge/VLMSettings.h"
#include "platform/Log.h"

#include <fstream>
#include <pugixml.hpp>
#include <sstream>

namespace tessarin {
namespace {

// Replays the parsed tree as start and end events, the way a streaming reader would deliver them.
void replay(const pugi::xml_node& node, VLMConfigParser& parser) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        std::map<std::string, std::string> attributes;
        for (pugi::xml_attribute a = child.first_attribute(); a; a = a.next_attribute())
            attributes.emplace(a.name(), a.value());
        parser.startElement(child.name(), attributes);
        replay(child, parser);
        parser.endElement(child.name());
    }
}

std::string attribute(const std::map<std::string, std::string>& attributes, const char* name) {
    auto it = attributes.find(name);
    return it == attributes.end() ? std::string() : it->second;
}

} // namespace

bool VLMConfigParser::parseFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        logf("Failed to initialize XML parser.");
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    parseText(text.str());
    return true;
}

void VLMConfigParser::parseText(std::string_view xml) {
    pugi::xml_document document;
    // The encoding comes from the byte-order mark or the first characters (UTF-8, UTF-16 or UTF-32), as
    // for any XML reader. On a parse error pugixml keeps what it read before the error, which is what we
    // want.
    document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
    replay(document, *this);
}

void VLMConfigParser::startElement(std::string_view element,
                                   const std::map<std::string, std::string>& attributes) {
    if (element == "preference") {
        settings.insert_or_assign(lowercase(attribute(attributes, "name")),
                                  Value(attribute(attributes, "value")));
    } else if (element == "feature") {
        featureName = lowercase(attribute(attributes, "name"));
    } else if (element == "param" && featureName) {
        std::string name = lowercase(attribute(attributes, "name"));
        std::string value = attribute(attributes, "value");
        if (name == "ios-package") pluginsDict.insert_or_assign(*featureName, value);
        bool onload =
            (name == "onload" && value == "true") || lowercase(attribute(attributes, "onload")) == "true";
        if (onload) startupPluginNames.push_back(*featureName);
    } else if (element == "content") {
        auto src = attributes.find("src");
        startPage = src == attributes.end() ? std::nullopt : std::optional<std::string>(src->second);
    }
}

void VLMConfigParser::endElement(std::string_view element) {
    if (element == "feature") featureName.reset();
}

} // namespace tessarin
