#pragma once
// Named timers that log how long a phase took: "[VLMTimer][name] 12.345000ms". Names are compared
// without regard to case. Main thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

struct VLMTimerItem {
    std::string name;
    double started = 0;
    std::optional<double> ended;

    void log() const;
};

class VLMTimer {
public:
    static VLMTimer& sharedInstance();

    static void start(std::string_view name) { sharedInstance().add(name); }
    static void stop(std::string_view name) { sharedInstance().remove(name); }
    static void clearAll() { sharedInstance().removeAll(); }

    void add(std::string_view name);
    void remove(std::string_view name);
    void removeAll() { items_.clear(); }

private:
    std::map<std::string, VLMTimerItem, std::less<>> items_;
};

} // namespace tessarin
