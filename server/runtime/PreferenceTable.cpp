#include "server/base/Uuid.h"
#include "server/runtime/Paths.h"
#include "server/runtime/Preferences.h"

namespace vorn::server {

namespace {

const char* const kDlnaDefaultProtocolInfo =
    "http-get:*:video/mpeg:*,http-get:*:video/mp4:*,http-get:*:video/vnd.dlna.mpeg-tts:*,http-get:*:video/avi:*,"
    "http-get:*:video/x-matroska:*,http-get:*:video/x-ms-wmv:*,http-get:*:video/wtv:*,http-get:*:audio/mpeg:*,"
    "http-get:*:audio/mp3:*,http-get:*:audio/mp4:*,http-get:*:audio/x-ms-wma*,http-get:*:audio/wav:*,"
    "http-get:*:audio/L16:*,http-get:*image/jpeg:*,http-get:*image/png:*,http-get:*image/gif:*,http-get:*image/tiff:*";

// The account service the server links to; tests point the preference elsewhere.
const char* const kVornOnlineUrl = "https://accounts.vorn.tv";

// The public release channel.
const int32_t kPublicUpdateChannel = 16;

}  // namespace

void registerServerPreferences(Preferences& store) {
    auto add = [&store](auto key, auto def, uint32_t flags, const char* group) {
        store.addPreference(std::make_shared<Preference>(std::string(key), def, flags, std::string(group)));
    };
    const bool T = true, F = false;
    auto I = [](int32_t v) { return v; };

    add("FriendlyName", "", 0, "general");
    add("collectUsageData", T, 0, "general");
    add("FSEventLibraryUpdatesEnabled", F, 0, "library");
    add("FSEventLibraryPartialScanEnabled", F, 2, "library");
    add("ScheduledLibraryUpdatesEnabled", F, 0, "library");
    add("ScheduledLibraryUpdateInterval", I(3600), 0, "library");
    add("DisplayNotifications", T, 0, "library");
    add("autoEmptyTrash", T, 0, "library");
    add("autoScanMusicSections", F, 0, "library");
    add("allowMediaDeletion", F, 2, "library");
    add("OnDeckWindow", I(16), 2, "library");
    add("RecentlyAddedWindow", I(16), 4, "library");
    add("AlbumSort", "year:desc", 4, "library");
    add("CinemaTrailersType", I(1), 0, "extras");
    add("CinemaTrailersFromLibrary", T, 0, "extras");
    add("CinemaTrailersFromTheater", F, 0, "extras");
    add("CinemaTrailersFromBluRay", F, 0, "extras");
    add("CinemaTrailersPrerollID", "", 2, "extras");
    add("iTunesSharingEnabled", T, 0, "channels");
    add("iTunesLibraryXmlPath", "", 2, "channels");
    add("iPhotoSharingEnabled", T, 0, "channels");
    add("iPhotoLibraryXmlPath", "", 2, "channels");
    add("ApertureSharingEnabled", T, 0, "channels");
    add("ApertureLibraryXmlPath", "", 2, "channels");
    add("higherBitrate3G", T, 2, "transcoder");
    add("disableCapabilityChecking", F, 2, "channels");
    add("MachineIdentifier", "", 4, "");
    add("AllowHighOutputBitrates", F, 4, "");
    add("ConfigurationUrl", "http://127.0.0.1:32400/web", 4, "network");
    add("ProcessedMachineIdentifier", "", 1, "");
    add("showDockIcon", F, 0, "general");
    add("LoginItemCheckEnabled", T, 2, "general");
    add("FirstRun", T, 4, "");
    add("AcceptedEULA", F, 4, "");
    add("TranscoderCanOnlyRemuxVideo", F, 4, "");
    add("TranscoderVideoResolutionLimit", "0x0", 4, "");
    add("EnableIPv6", F, 2, "network");
    add("secureConnections", I(1), 0, "network");
    add("GdmEnabled", T, 0, "network");
    add("enableMediaLinkDtsDownmixing", F, 2, "transcoder");
    add("enableAirplayDolbyDigital", F, 2, "transcoder");
    add("PublishServerOnVornOnlineKey", F, 4, "");
    add("VornOnlineMail", "", 4, "");
    add("VornOnlineToken", "", 1, "");
    add("VornOnlineHome", F, 1, "");
    add("VornOnlineUsername", "", 1, "");
    add("VornOnlineUrl", kVornOnlineUrl, 4, "");
    add("ManualPortMappingMode", F, 4, "");
    add("ManualPortMappingPort", I(32400), 4, "");
    add("LastAutomaticMappedPort", I(0), 4, "");
    add("TranscoderQuality", I(0), 0, "transcoder");
    add("SegmentedTranscoderTimeout", I(20), 2, "transcoder");
    add("TranscoderTempDirectory", "", 2, "transcoder");
    add("TranscoderDefaultDuration", I(120), 2, "transcoder");
    add("TranscoderThrottleBuffer", I(60), 2, "transcoder");
    add("TranscoderH264Preset", "veryfast", 4, "transcoder");
    add("TranscoderH264Options", "cabac=0:8x8dct=1:bframes=0", 4, "transcoder");
    add("TranscoderH264OptionsOverride", "", 4, "transcoder");
    add("TranscoderH264MinimumCRF", I(18), 4, "transcoder");
    add("TranscoderLogLevel", "error", 4, "transcoder");
    add("disableRemoteSecurity", F, 1, "");
    add("DisableHlsAuthorization", F, 4, "");
    add("PluginsLaunchTimeout", I(180), 2, "channels");
    add("DlnaEnabled", T, 0, "dlna");
    add("DlnaPlatinumLoggingLevel", "OFF", 4, "dlna");
    add("DlnaClientPreferences", "", 2, "dlna");
    add("DlnaReportTimeline", T, 2, "dlna");
    add("DlnaDefaultProtocolInfo", kDlnaDefaultProtocolInfo, 2, "dlna");
    add("DlnaDeviceDiscoveryInterval", I(60), 2, "dlna");
    add("DlnaAnnouncementLeaseTime", I(1800), 2, "dlna");
    add("DlnaDescriptionIcons", "png,jpeg;260x260,120x120,48x48", 2, "dlna");
    add("SyncMyVornLoginGCDeferral", I(14400), 0, "");
    add("SyncGCInterval", I(43200), 0, "");
    add("SyncChannelRefreshInterval", I(7200), 0, "");
    add("SyncPagingItemsLimit", I(100), 0, "");
    add("CloudSyncLastUpdatedAt", I(0), 1, "");
    add("CloudSyncMaxUploadRate", I(0), 2, "network");
    add("logDebug", T, 2, "general");
    add("LogVerbose", F, 2, "general");
    add("logTokens", F, 2, "general");
    add("MinimumProgressTime", I(60000), 4, "general");
    add("customConnections", "", 2, "network");
    add("allowedNetworks", "", 2, "network");
    add("enableAirplay", F, 4, "network");
    add("enableHttpPipelining", T, 2, "network");
    add("ButlerStartHour", I(2), 0, "butler");
    add("ButlerEndHour", I(5), 0, "butler");
    add("ButlerTaskBackupDatabase", T, 0, "butler");
    add("ButlerDatabaseBackupPath", getDatabasesDirectory(), 2, "butler");
    add("ButlerTaskOptimizeDatabase", T, 0, "butler");
    add("ButlerTaskCleanOldBundles", T, 0, "butler");
    add("ButlerTaskCleanOldCacheFiles", T, 0, "butler");
    add("ButlerTaskRefreshLocalMedia", T, 0, "butler");
    add("ButlerTaskRefreshLibraries", F, 0, "butler");
    add("ButlerTaskUpgradeMediaAnalysis", T, 0, "butler");
    add("ButlerTaskRefreshPeriodicMetadata", T, 0, "butler");
    add("ButlerTaskCheckForUpdates", T, 0, "general");
    add("ButlerUpdateChannel", std::to_string(kPublicUpdateChannel), 2, "general");
    add("GenerateIndexFilesDuringAnalysis", F, 4, "");
    add("ButlerTaskGenerateMediaIndexFiles", F, 4, "");
    const char* bif = store.getBool("GenerateIndexFilesDuringAnalysis")    ? "asap"
                      : store.getBool("ButlerTaskGenerateMediaIndexFiles") ? "scheduled"
                                                                           : "never";
    add("GenerateBIFBehavior", bif, 0, "library");
    if (store.getString("MachineIdentifier").empty()) store.platformSetString("MachineIdentifier", generateUuid());
    add("GracenoteUser", "", 4, "");
    add("CertificateVersion", I(1), 4, "");
    add("MetricsEpoch", I(0), 1, "");
}

}  // namespace vorn::server
