/*
 * Sorts URLs into navigations the web view may load, intents handed to the desktop opener, and
 * neither. pluginInitialize builds the two lists in order. parserDidStartDocument seeds them,
 * didStartElement adds each allow-navigation or allow-intent href from the settings document, and
 * parserDidEndDocument compiles them into the whitelists that filterUrl reads.
 */
#include "host/plugins/VLMIntentAndNavigationFilter.h"

#include "host/VLMViewController.h"
#include "platform/Log.h"
#include "platform/UrlOpener.h"

#include <fmt/format.h>

namespace tessarin {

void VLMIntentAndNavigationFilter::pluginInitialize() {
    auto host = std::dynamic_pointer_cast<VLMViewController>(viewController());
    // Without a VLMViewController, both whitelists stay default-constructed.
    if (!host) return;
    parserDidStartDocument();
    // A document that cannot be read leaves the lists as they started.
    host->parseSettingsWithParser(
        [this](std::string_view name, const std::map<std::string, std::string>& attributes) {
            didStartElement(name, attributes);
        },
        [](std::string_view) {});
    parserDidEndDocument();
}

void VLMIntentAndNavigationFilter::parserDidStartDocument() {
    allowNavigations_ = {"file://"};
    auto host = std::dynamic_pointer_cast<VLMViewController>(viewController());
    if (host && host->appScheme()) allowNavigations_.push_back(fmt::format("{}://", *host->appScheme()));
    allowIntents_.clear();
}

void VLMIntentAndNavigationFilter::didStartElement(std::string_view elementName,
                                                   const std::map<std::string, std::string>& attributes) {
    auto href = attributes.find("href");
    // Elements without an href are skipped, and so are elements with any other name.
    if (href == attributes.end()) return;
    if (elementName == "allow-navigation")
        allowNavigations_.push_back(href->second);
    else if (elementName == "allow-intent")
        allowIntents_.push_back(href->second);
}

void VLMIntentAndNavigationFilter::parserDidEndDocument() {
    allowNavigationsWhitelist_ = VLMWhitelist(allowNavigations_);
    allowIntentsWhitelist_ = VLMWhitelist(allowIntents_);
}

int VLMIntentAndNavigationFilter::filterUrl(std::string_view url) const {
    return filterUrl(url, allowIntentsWhitelist_, allowNavigationsWhitelist_);
}

int VLMIntentAndNavigationFilter::filterUrl(std::string_view url, const VLMWhitelist& intentsWhitelist,
                                            const VLMWhitelist& navigationsWhitelist) {
    // Navigation is checked first, so a URL in both lists counts as a navigation. Failures are not
    // logged here.
    if (navigationsWhitelist.URLIsAllowed(url, false)) return kNavigationAllowed;
    if (intentsWhitelist.URLIsAllowed(url, false)) return kIntentAllowed;
    return kNoneAllowed;
}

bool VLMIntentAndNavigationFilter::shouldOpenURLRequest(const VLMURLRequest& request,
                                                        NavigationType navigationType) {
    // Only link clicks and top-level loads of type Other, where the main document equals the URL,
    // are handed to the opener. Other loads of an intent URL are blocked without opening anything.
    return navigationType == NavigationType::LinkActivated ||
           (navigationType == NavigationType::Other && request.mainDocumentURL == request.url);
}

bool VLMIntentAndNavigationFilter::shouldOverrideLoadWithRequest(const VLMURLRequest& request,
                                                                 NavigationType navigationType) {
    return shouldOverrideLoadWithRequest(request, navigationType, filterUrl(request.url));
}

bool VLMIntentAndNavigationFilter::shouldOverrideLoadWithRequest(const VLMURLRequest& request,
                                                                 NavigationType navigationType,
                                                                 int filterValue) {
    switch (filterValue) {
    case kNavigationAllowed:
        // True lets the web view load the URL. kIntentAllowed and kNoneAllowed return false, and
        // an unknown filter value returns true.
        return true;
    case kIntentAllowed:
        if (shouldOpenURLRequest(request, navigationType)) {
            if (UrlOpener* opener = UrlOpener::current())
                opener->openURL(request.url);
            else
                logf("VLMIntentAndNavigationFilter: no desktop to hand {} to", request.url);
        }
        return false;
    case kNoneAllowed:
        logf("ERROR Internal navigation rejected - <allow-navigation> not set for url='{}'", request.url);
        // The intent message is logged only for link clicks.
        if (navigationType == NavigationType::LinkActivated)
            logf("ERROR External navigation rejected - <allow-intent> not set for url='{}'", request.url);
        return false;
    default:
        return true;
    }
}

} // namespace tessarin
