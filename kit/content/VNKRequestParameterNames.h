#pragma once
// The names of every query, form and body parameter the kit sends to media servers, the embedded
// server and the account service: one spelling per parameter, defined once.

#include <string>

inline const std::string VNKRequestParameterNameActor = "actor";
inline const std::string VNKRequestParameterNameAddress = "address";
inline const std::string VNKRequestParameterNameAdvancedSubtitles = "advancedSubtitles";
inline const std::string VNKRequestParameterNameAfter = "after";
inline const std::string VNKRequestParameterNameAgent = "agent";
inline const std::string VNKRequestParameterNameAllParts = "allParts";
inline const std::string VNKRequestParameterNameAudioStreamID = "audioStreamID";
inline const std::string VNKRequestParameterNameBufferedTime = "bufferedTime";
inline const std::string VNKRequestParameterNameChangestamp = "changestamp";
inline const std::string VNKRequestParameterNameCollection = "collection";
inline const std::string VNKRequestParameterNameCommandID = "commandID";
inline const std::string VNKRequestParameterNameContainerKey = "containerKey";
inline const std::string VNKRequestParameterNameContinuing = "continuing";
inline const std::string VNKRequestParameterNameContinuous = "continuous";
inline const std::string VNKRequestParameterNameCount = "count";
inline const std::string VNKRequestParameterNameCountry = "country";
inline const std::string VNKRequestParameterNameCreatedAt = "createdAt";
inline const std::string VNKRequestParameterNameDirector = "director";
inline const std::string VNKRequestParameterNameDownload = "download";
inline const std::string VNKRequestParameterNameDuration = "duration";
inline const std::string VNKRequestParameterNameEmail = "email";
inline const std::string VNKRequestParameterNameEnableAutoPhotoTags = "enableAutoPhotoTags";
inline const std::string VNKRequestParameterNameExcludeAllLeaves = "excludeAllLeaves";
inline const std::string VNKRequestParameterNameExcludeFields = "excludeFields";
inline const std::string VNKRequestParameterNameExcludeMusic = "excludeMusic";
inline const std::string VNKRequestParameterNameExcludePhotos = "excludePhotos";
inline const std::string VNKRequestParameterNameExcludePlaylists = "excludePlaylists";
inline const std::string VNKRequestParameterNameExtrasPrefixCount = "extrasPrefixCount";
inline const std::string VNKRequestParameterNameFastSeek = "fastSeek";
inline const std::string VNKRequestParameterNameFilename = "filename";
inline const std::string VNKRequestParameterNameFormat = "format";
inline const std::string VNKRequestParameterNameGuid = "guid";
inline const std::string VNKRequestParameterNameGenre = "genre";
inline const std::string VNKRequestParameterNameHttpCookies = "httpCookies";
inline const std::string VNKRequestParameterNameIds = "ids";
inline const std::string VNKRequestParameterNameIncludeHttps = "includeHttps";
inline const std::string VNKRequestParameterNameIncludeMetadata = "includeMetadata";
inline const std::string VNKRequestParameterNameIncludeRelated = "includeRelated";
inline const std::string VNKRequestParameterNameIncludeRelay = "includeRelay";
inline const std::string VNKRequestParameterNameIncludeTrailers = "includeTrailers";
inline const std::string VNKRequestParameterNameKey = "key";
inline const std::string VNKRequestParameterNameLabel = "label";
inline const std::string VNKRequestParameterNameLanguage = "language";
inline const std::string VNKRequestParameterNameLimit = "limit";
inline const std::string VNKRequestParameterNameLocation = "location";
inline const std::string VNKRequestParameterNameLocationID = "locationID";
inline const std::string VNKRequestParameterNameMachineIdentifier = "machineIdentifier";
inline const std::string VNKRequestParameterNameMediaIndex = "mediaIndex";
inline const std::string VNKRequestParameterNameMood = "mood";
inline const std::string VNKRequestParameterNameName = "name";
inline const std::string VNKRequestParameterNameOffline = "offline";
inline const std::string VNKRequestParameterNameOffset = "offset";
inline const std::string VNKRequestParameterNameOnlyDeletes = "onlyDeletes";
inline const std::string VNKRequestParameterNameOnlyTransient = "onlyTransient";
inline const std::string VNKRequestParameterNamePin = "pin";
inline const std::string VNKRequestParameterNameParent = "parent";
inline const std::string VNKRequestParameterNamePartIndex = "partIndex";
inline const std::string VNKRequestParameterNamePassword = "password";
inline const std::string VNKRequestParameterNamePasswordConfirmation = "password_confirmation";
inline const std::string VNKRequestParameterNamePath = "path";
inline const std::string VNKRequestParameterNamePlayQueueID = "playQueueID";
inline const std::string VNKRequestParameterNamePlayQueueItemID = "playQueueItemID";
inline const std::string VNKRequestParameterNamePlaylistID = "playlistID";
inline const std::string VNKRequestParameterNamePlaylistType = "playlistType";
inline const std::string VNKRequestParameterNamePort = "port";
inline const std::string VNKRequestParameterNamePostURL = "postURL";
inline const std::string VNKRequestParameterNameProducer = "producer";
inline const std::string VNKRequestParameterNameProtocol = "protocol";
inline const std::string VNKRequestParameterNameProvider = "provider";
inline const std::string VNKRequestParameterNameProviderToken = "providerToken";
inline const std::string VNKRequestParameterNameQuery = "query";
inline const std::string VNKRequestParameterNameRatingKey = "ratingKey";
inline const std::string VNKRequestParameterNameRelative = "relative";
inline const std::string VNKRequestParameterNameRecursive = "recursive";
inline const std::string VNKRequestParameterNameScanner = "scanner";
inline const std::string VNKRequestParameterNameSecondsPerSegment = "secondsPerSegment";
inline const std::string VNKRequestParameterNameSectionID = "sectionID";
inline const std::string VNKRequestParameterNameSession = "session";
inline const std::string VNKRequestParameterNameShuffle = "shuffle";
inline const std::string VNKRequestParameterNameSimilar = "similar";
inline const std::string VNKRequestParameterNameSmart = "smart";
inline const std::string VNKRequestParameterNameSort = "sort";
inline const std::string VNKRequestParameterNameSourceType = "sourceType";
inline const std::string VNKRequestParameterNameState = "state";
inline const std::string VNKRequestParameterNameSubdirectory = "subdirectory";
inline const std::string VNKRequestParameterNameSubtitleStreamID = "subtitleStreamID";
inline const std::string VNKRequestParameterNameSubtitles = "subtitles";
inline const std::string VNKRequestParameterNameSyncItemContentType = "SyncItem[contentType]";
inline const std::string VNKRequestParameterNameSyncItemLocationUri = "SyncItem[Location][uri]";
inline const std::string VNKRequestParameterNameSyncItemMachineIdentifier = "SyncItem[machineIdentifier]";
inline const std::string VNKRequestParameterNameSyncItemMediaSettingsAudioBoost = "SyncItem[MediaSettings][audioBoost]";
inline const std::string VNKRequestParameterNameSyncItemMediaSettingsMaxVideoBitrate = "SyncItem[MediaSettings][maxVideoBitrate]";
inline const std::string VNKRequestParameterNameSyncItemMediaSettingsMusicBitrate = "SyncItem[MediaSettings][musicBitrate]";
inline const std::string VNKRequestParameterNameSyncItemMediaSettingsPhotoQuality = "SyncItem[MediaSettings][photoQuality]";
inline const std::string VNKRequestParameterNameSyncItemMediaSettingsPhotoResolution = "SyncItem[MediaSettings][photoResolution]";
inline const std::string VNKRequestParameterNameSyncItemMediaSettingsSubtitleSize = "SyncItem[MediaSettings][subtitleSize]";
inline const std::string VNKRequestParameterNameSyncItemMediaSettingsVideoQuality = "SyncItem[MediaSettings][videoQuality]";
inline const std::string VNKRequestParameterNameSyncItemMediaSettingsVideoResolution = "SyncItem[MediaSettings][videoResolution]";
inline const std::string VNKRequestParameterNameSyncItemMetadataType = "SyncItem[metadataType]";
inline const std::string VNKRequestParameterNameSyncItemPolicyScope = "SyncItem[Policy][scope]";
inline const std::string VNKRequestParameterNameSyncItemPolicyUnwatched = "SyncItem[Policy][unwatched]";
inline const std::string VNKRequestParameterNameSyncItemPolicyValue = "SyncItem[Policy][value]";
inline const std::string VNKRequestParameterNameSyncItemRootTitle = "SyncItem[rootTitle]";
inline const std::string VNKRequestParameterNameSyncItemTitle = "SyncItem[title]";
inline const std::string VNKRequestParameterNameSyncItemVersion = "SyncItem[version]";
inline const std::string VNKRequestParameterNameTargetLibrarySectionID = "targetLibrarySectionID";
inline const std::string VNKRequestParameterNameTargetSectionLocationID = "targetSectionLocationID";
inline const std::string VNKRequestParameterNameTime = "time";
inline const std::string VNKRequestParameterNameTimeStalled = "timeStalled";
inline const std::string VNKRequestParameterNameTimeToFirstFrame = "timeToFirstFrame";
inline const std::string VNKRequestParameterNameTitle = "title";
inline const std::string VNKRequestParameterNameToken = "token";
inline const std::string VNKRequestParameterNameType = "type";
inline const std::string VNKRequestParameterNameUri = "uri";
inline const std::string VNKRequestParameterNameUrl = "url";
inline const std::string VNKRequestParameterNameUnwatched = "unwatched";
inline const std::string VNKRequestParameterNameUnwatchedLeaves = "unwatchedLeaves";
inline const std::string VNKRequestParameterNameUpdatedAt = "updatedAt";
inline const std::string VNKRequestParameterNameUser = "user";
inline const std::string VNKRequestParameterNameUserAgent = "userAgent";
inline const std::string VNKRequestParameterNameUserLogin = "user[login]";
inline const std::string VNKRequestParameterNameUserPassword = "user[password]";
inline const std::string VNKRequestParameterNameUsername = "username";
inline const std::string VNKRequestParameterNameVerifyProvider = "verifyProvider";
inline const std::string VNKRequestParameterNameVerifyProviderToken = "verifyProviderToken";
inline const std::string VNKRequestParameterNameWriter = "writer";

// Every name above, in this order.
inline const std::string* const VNKRequestParameterNames[] = {
    &VNKRequestParameterNameActor,
    &VNKRequestParameterNameAddress,
    &VNKRequestParameterNameAdvancedSubtitles,
    &VNKRequestParameterNameAfter,
    &VNKRequestParameterNameAgent,
    &VNKRequestParameterNameAllParts,
    &VNKRequestParameterNameAudioStreamID,
    &VNKRequestParameterNameBufferedTime,
    &VNKRequestParameterNameChangestamp,
    &VNKRequestParameterNameCollection,
    &VNKRequestParameterNameCommandID,
    &VNKRequestParameterNameContainerKey,
    &VNKRequestParameterNameContinuing,
    &VNKRequestParameterNameContinuous,
    &VNKRequestParameterNameCount,
    &VNKRequestParameterNameCountry,
    &VNKRequestParameterNameCreatedAt,
    &VNKRequestParameterNameDirector,
    &VNKRequestParameterNameDownload,
    &VNKRequestParameterNameDuration,
    &VNKRequestParameterNameEmail,
    &VNKRequestParameterNameEnableAutoPhotoTags,
    &VNKRequestParameterNameExcludeAllLeaves,
    &VNKRequestParameterNameExcludeFields,
    &VNKRequestParameterNameExcludeMusic,
    &VNKRequestParameterNameExcludePhotos,
    &VNKRequestParameterNameExcludePlaylists,
    &VNKRequestParameterNameExtrasPrefixCount,
    &VNKRequestParameterNameFastSeek,
    &VNKRequestParameterNameFilename,
    &VNKRequestParameterNameFormat,
    &VNKRequestParameterNameGuid,
    &VNKRequestParameterNameGenre,
    &VNKRequestParameterNameHttpCookies,
    &VNKRequestParameterNameIds,
    &VNKRequestParameterNameIncludeHttps,
    &VNKRequestParameterNameIncludeMetadata,
    &VNKRequestParameterNameIncludeRelated,
    &VNKRequestParameterNameIncludeRelay,
    &VNKRequestParameterNameIncludeTrailers,
    &VNKRequestParameterNameKey,
    &VNKRequestParameterNameLabel,
    &VNKRequestParameterNameLanguage,
    &VNKRequestParameterNameLimit,
    &VNKRequestParameterNameLocation,
    &VNKRequestParameterNameLocationID,
    &VNKRequestParameterNameMachineIdentifier,
    &VNKRequestParameterNameMediaIndex,
    &VNKRequestParameterNameMood,
    &VNKRequestParameterNameName,
    &VNKRequestParameterNameOffline,
    &VNKRequestParameterNameOffset,
    &VNKRequestParameterNameOnlyDeletes,
    &VNKRequestParameterNameOnlyTransient,
    &VNKRequestParameterNamePin,
    &VNKRequestParameterNameParent,
    &VNKRequestParameterNamePartIndex,
    &VNKRequestParameterNamePassword,
    &VNKRequestParameterNamePasswordConfirmation,
    &VNKRequestParameterNamePath,
    &VNKRequestParameterNamePlayQueueID,
    &VNKRequestParameterNamePlayQueueItemID,
    &VNKRequestParameterNamePlaylistID,
    &VNKRequestParameterNamePlaylistType,
    &VNKRequestParameterNamePort,
    &VNKRequestParameterNamePostURL,
    &VNKRequestParameterNameProducer,
    &VNKRequestParameterNameProtocol,
    &VNKRequestParameterNameProvider,
    &VNKRequestParameterNameProviderToken,
    &VNKRequestParameterNameQuery,
    &VNKRequestParameterNameRatingKey,
    &VNKRequestParameterNameRelative,
    &VNKRequestParameterNameRecursive,
    &VNKRequestParameterNameScanner,
    &VNKRequestParameterNameSecondsPerSegment,
    &VNKRequestParameterNameSectionID,
    &VNKRequestParameterNameSession,
    &VNKRequestParameterNameShuffle,
    &VNKRequestParameterNameSimilar,
    &VNKRequestParameterNameSmart,
    &VNKRequestParameterNameSort,
    &VNKRequestParameterNameSourceType,
    &VNKRequestParameterNameState,
    &VNKRequestParameterNameSubdirectory,
    &VNKRequestParameterNameSubtitleStreamID,
    &VNKRequestParameterNameSubtitles,
    &VNKRequestParameterNameSyncItemContentType,
    &VNKRequestParameterNameSyncItemLocationUri,
    &VNKRequestParameterNameSyncItemMachineIdentifier,
    &VNKRequestParameterNameSyncItemMediaSettingsAudioBoost,
    &VNKRequestParameterNameSyncItemMediaSettingsMaxVideoBitrate,
    &VNKRequestParameterNameSyncItemMediaSettingsMusicBitrate,
    &VNKRequestParameterNameSyncItemMediaSettingsPhotoQuality,
    &VNKRequestParameterNameSyncItemMediaSettingsPhotoResolution,
    &VNKRequestParameterNameSyncItemMediaSettingsSubtitleSize,
    &VNKRequestParameterNameSyncItemMediaSettingsVideoQuality,
    &VNKRequestParameterNameSyncItemMediaSettingsVideoResolution,
    &VNKRequestParameterNameSyncItemMetadataType,
    &VNKRequestParameterNameSyncItemPolicyScope,
    &VNKRequestParameterNameSyncItemPolicyUnwatched,
    &VNKRequestParameterNameSyncItemPolicyValue,
    &VNKRequestParameterNameSyncItemRootTitle,
    &VNKRequestParameterNameSyncItemTitle,
    &VNKRequestParameterNameSyncItemVersion,
    &VNKRequestParameterNameTargetLibrarySectionID,
    &VNKRequestParameterNameTargetSectionLocationID,
    &VNKRequestParameterNameTime,
    &VNKRequestParameterNameTimeStalled,
    &VNKRequestParameterNameTimeToFirstFrame,
    &VNKRequestParameterNameTitle,
    &VNKRequestParameterNameToken,
    &VNKRequestParameterNameType,
    &VNKRequestParameterNameUri,
    &VNKRequestParameterNameUrl,
    &VNKRequestParameterNameUnwatched,
    &VNKRequestParameterNameUnwatchedLeaves,
    &VNKRequestParameterNameUpdatedAt,
    &VNKRequestParameterNameUser,
    &VNKRequestParameterNameUserAgent,
    &VNKRequestParameterNameUserLogin,
    &VNKRequestParameterNameUserPassword,
    &VNKRequestParameterNameUsername,
    &VNKRequestParameterNameVerifyProvider,
    &VNKRequestParameterNameVerifyProviderToken,
    &VNKRequestParameterNameWriter,
};
