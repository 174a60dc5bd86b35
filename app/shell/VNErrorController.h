#pragma once
// Failures become an alert with an OK button or a toast. Every error but two kinds is first
// transformed into an error of the app's own domain whose user info carries the texts; errors of
// the generic type show their description and code, and a server's media-container errors show
// the header and message the server sent.

#include "platform/foundation/Error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VNAlertViewController;
class VNToastNotificationManager;

inline const std::string VNErrorDomain = "com.vorn.errorDomain";
inline const std::string VNErrorTitleUserInfoKey = "VNErrorTitleUserInfoKey";
inline const std::string VNErrorTextUserInfoKey = "VNErrorTextUserInfoKey";
inline const std::string VNErrorSubtextUserInfoKey = "VNErrorSubtextUserInfoKey";
inline const std::string VNErrorDetailURLUserInfoKey = "VNErrorDetailURLUserInfoKey";
inline const std::string VNErrorDetailURLButtonTitleInfoKey = "VNErrorDetailURLButtonTitleInfoKey";

// Where an error came from; the app-domain error made from it carries the type as its code.
enum VNErrorType : int64_t {
    VNErrorTypeUserDefined = 0,
    VNErrorTypeCameraUpload = 1,
    VNErrorTypeVornKit = 2,
    VNErrorTypePlayback = 3,
    VNErrorTypeGeneric = 4,
};

std::string VNErrorGenericContainerErrorTitle();
std::string VNErrorGenericContainerErrorMessage();

// A media-container error of a server's answer, with its header and message.
bool vnk_isContainerError(const platform::Error& error);
std::optional<std::string> vnk_header(const platform::Error& error);
std::optional<std::string> vnk_message(const platform::Error& error);

// Any kit error as the app shows it: "Uh-oh!", its description (or a generic text), its reason.
class VNGeneralVornKitErrorTransmogrifier {
public:
    static platform::ErrorPtr transmogrifiedErrorFromError(const platform::ErrorPtr& error);
};

class VNErrorController {
public:
    // Null for type 4, for container errors of type 2 and for an unknown type.
    static platform::ErrorPtr transmogrifiedErrorOfType(const platform::ErrorPtr& error, int64_t type);
    static std::shared_ptr<VNAlertViewController> alertViewControllerForErrorOfType(const platform::ErrorPtr& error, int64_t type);
    static std::shared_ptr<VNAlertViewController> alertViewControllerForContainerError(const platform::ErrorPtr& error);
    static std::shared_ptr<VNAlertViewController> alertViewControllerForGenericError(const platform::ErrorPtr& error);
    static std::shared_ptr<VNAlertViewController> alertViewControllerWithErrorTitleErrorTextErrorSubtext(
        const std::optional<std::string>& title, const std::optional<std::string>& text, const std::optional<std::string>& subtext);
};

// The toast service's error forms.
void showWithErrorOfType(VNToastNotificationManager& toasts, const platform::ErrorPtr& error, int64_t type, bool includingTitle = true);
void showForContainerError(VNToastNotificationManager& toasts, const platform::ErrorPtr& error);
// The non-empty parts joined by line breaks; nothing at all when every part is empty.
void showWithErrorTitleErrorTextErrorSubtext(VNToastNotificationManager& toasts, const std::optional<std::string>& title,
                                             const std::optional<std::string>& text, const std::optional<std::string>& subtext);
