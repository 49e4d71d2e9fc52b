// Small helpers of the installation library: entitlements of an app, value checks, information
// dictionaries and property-list files, the running build, and the CPU-monitor assertion.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKURL.h"
#include "fundra/FKValue.h"

// ---- entitlements (the dictionary of an app's entitlements, or nothing) ----
bool ZTGetBooleanEntitlement(const FKValue& entitlements, const std::string& key, bool fallback);
// These checks return a plain bool and take no error slot, so a caller cannot tell a missing
// entitlement from one that is present but refused.
bool ZTHasUpgradeEnabledEntitlement(const FKValue& entitlements);
bool ZTHasContainerRequiredEntitlement(const FKValue& entitlements);
bool ZTHasNoContainerEntitlement(const FKValue& entitlements);
bool ZTHasNoSandboxEntitlement(const FKValue& entitlements);
bool ZTHasPlatformApplicationEntitlement(const FKValue& entitlements);
bool ZTHasSystemContainerEntitlement(const FKValue& entitlements);
bool ZTHasRelmServicesAllowedEntitlement(const FKValue& entitlements);
bool ZTHasSystemApplicationEntitlement(const FKValue& entitlements);
bool ZTHasPageforgePushBundleEntitlement(const FKValue& entitlements);
bool ZTHasOnDemandInstallCapableEntitlement(const FKValue& entitlements);
bool ZTHasBetaReportsActiveEntitlement(const FKValue& entitlements);
bool ZTHasScriptgardenAppEntitlement(const FKValue& entitlements);
bool ZTHasDrvmodEntitlement(const FKValue& entitlements);
bool ZTHasStrapvaneProfilesEntitlement(const FKValue& entitlements);

// The result is a generic value and not a typed string or list, so callers need to test its kind
// before using it.
FKValue ZTCopyApplicationIdentifierEntitlement(const FKValue& entitlements);
FKValue ZTCopyAppManagementDomainEntitlement(const FKValue& entitlements);
FKValue ZTCopyParentIdentifiersEntitlement(const FKValue& entitlements);
FKValue ZTCopyKeychainAccessGroupEntitlement(const FKValue& entitlements);
FKValue ZTCopyPlexonEntitlement(const FKValue& entitlements);
FKValue ZTCopyAssociatedMinappsEntitlement(const FKValue& entitlements);
FKValue ZTCopyPreviousApplicationIdentifiersEntitlement(const FKValue& entitlements);
FKValue ZTCopyApplicationGroupEntitlement(const FKValue& entitlements);
FKValue ZTCopySystemGroupEntitlement(const FKValue& entitlements);
// Takes the key from the caller, whereas the two group functions above have no key argument.
FKValue _ZTCommonCopyGroupEntitlement(const FKValue& entitlements, const std::string& key);
bool ZTHasAnyApplicationGroupEntitlements(const FKValue& entitlements);
bool ZTHasAnySystemGroupEntitlements(const FKValue& entitlements);
// 1 no value, 2 a "scriptgarden" domain, 3 push bundles, 0 anything else.
int ZTClassifyAppManagementDomainValue(const FKValue& value);
// Test the result against a specific code, not as a boolean: by the codes listed above, an absent
// value gives 1 and an unrecognised one gives 0, so a plain truth test would accept the absent
// value.
int ZTClassifyAppManagementDomainEntitlement(const FKValue& entitlements);

// Has no error slot, unlike the writing counterpart below, so a failed read cannot be explained to
// the caller.
FKValue ZTCopyPlaceholderEntitlements(const FKURLPtr& bundle);
bool ZTWritePlaceholderEntitlements(const FKURLPtr& bundle, const FKValue& entitlements,
                                    FKErrorPtr* error);

// ---- values; a class is a value kind ----
bool ZTBooleanValue(const FKValue& object, bool fallback);
bool ZTArrayContainsOnlyClass(const FKValue& array, FKValueKind kind);
// Each kind is optional on its own, so a call can name a kind for the keys, the values, both or
// neither.
bool ZTDictionaryContainsOnlyClasses(const FKValue& dictionary, std::optional<FKValueKind> keyKind,
                                     std::optional<FKValueKind> valueKind);
FKValue ZTStringifyObject(const FKValue& object);
FKValue ZTArrayifyThing(const FKValue& object, FKValueKind kind);
bool ZTCompareObjects(const FKValue& a, const FKValue& b);

// ---- information dictionaries, property lists and builds ----
FKValue ZTLoadInfoPlist(const FKURLPtr& bundle, const std::vector<std::string>* keys);
// The key list is a pointer, so null and an empty list are different arguments. The error slot
// sets this apart from ZTLoadInfoPlist, which cannot pass on a reason.
FKValue ZTLoadFilteredPlist(const FKURLPtr& url, const std::vector<std::string>* keys,
                            FKErrorPtr* error);
void ZTRecordCurrentBuildVersion(const FKURLPtr& url);
// Has two results: the answer itself, and a value handed back through the lastBuild slot.
bool ZTIsBuildUpgrade(const FKURLPtr& url, FKValue* lastBuild);
FKValue ZTCopyCurrentBuildVersion();

// ---- resource use ----
void ZTAssertHighResourceUsage();
// Takes no handle or token, so the call cannot say which earlier assertion it is meant for.
void ZTClearResourceAssertion();
