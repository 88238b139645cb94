#pragma once
// Reading the sharing actions' arguments: absent and null are "not given"; a value of the wrong kind is
// refused with a text that names the argument, before anything is shown.

#include "plugins/sharing/files/SharedFiles.h"
#include "values/Json.h"
#include "values/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin::sharing {

class ArgumentReader {
public:
    // Text; numbers and booleans read as the page wrote them.
    std::optional<std::string> text(const Value* value, std::string_view name) {
        if (!value || value->isNull()) return std::nullopt;
        if (value->isString()) return value->asString();
        if (value->isNumber() || value->isBool()) return json::toJson(*value);
        refuse(name, "must be text");
        return std::nullopt;
    }
    // A list of texts; one text counts as a list of one.
    std::vector<std::string> texts(const Value* value, std::string_view name) {
        std::vector<std::string> out;
        if (!value || value->isNull()) return out;
        if (value->isString()) return {value->asString()};
        if (!value->isArray()) {
            refuse(name, "must be a list of texts");
            return out;
        }
        for (const Value& item : value->asArray()) {
            if (item.isNull()) continue;
            if (!item.isString()) {
                refuse(name, "must be a list of texts");
                return {};
            }
            out.push_back(item.asString());
        }
        return out;
    }
    // File references: a list whose texts are references; nulls and other kinds resolve to nothing.
    std::vector<Reference> references(const Value* value, std::string_view name) {
        std::vector<Reference> out;
        if (!value || value->isNull()) return out;
        if (value->isString()) return {value->asString()};
        if (!value->isArray()) {
            refuse(name, "must be a list of file references");
            return out;
        }
        for (const Value& item : value->asArray())
            out.push_back(item.isString() ? Reference(item.asString()) : std::nullopt);
        return out;
    }
    const Value* dictionaryEntry(const Value* dictionary, std::string_view key) {
        return dictionary && dictionary->isDict() ? dictionary->find(key) : nullptr;
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    void refuse(std::string_view name, std::string_view rule) {
        if (error_.empty()) error_ = std::string(name) + " " + std::string(rule);
    }
    std::string error_;
};

} // namespace tessarin::sharing
