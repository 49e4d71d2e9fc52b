// Keychain items: add, find, update and delete by attribute dictionaries.
//
// An item is a class (generic password, certificate, identity, key), its attributes (property-list
// values under the kGvdAttr keys), its value data and a persistent reference that the keychain
// gives it when it is added. A query is a dictionary of attributes to match (each given attribute
// must equal the item's), optionally a persistent reference, and the return and match-limit keys
// that shape the result. Every call reads or rewrites the device's one keychain file under its
// file lock, so processes see each other's changes at once.
#pragma once

#include <cstdint>

#include "fundra/FKValue.h"

using OSStatus = int32_t;

// Statuses.
inline constexpr OSStatus errGvdSuccess = 0;
inline constexpr OSStatus errGvdIO = -36;
inline constexpr OSStatus errGvdParam = -50;
inline constexpr OSStatus errGvdNotAvailable = -25291;
inline constexpr OSStatus errGvdDuplicateItem = -25299;
inline constexpr OSStatus errGvdItemNotFound = -25300;
inline constexpr OSStatus errGvdDecode = -26275;

// Item classes (values of kGvdClass).
extern const char* const kGvdClass;                 // "class"
extern const char* const kGvdClassGenericPassword;  // "genp"
extern const char* const kGvdClassCertificate;      // "cert"
extern const char* const kGvdClassIdentity;         // "idnt"
extern const char* const kGvdClassKey;              // "keys"

// Attributes.
extern const char* const kGvdAttrAccessGroup;                 // "agrp"
extern const char* const kGvdAttrAccessible;                  // "pdmn"
extern const char* const kGvdAttrAccessibleAfterFirstUnlock;  // "ck"
extern const char* const kGvdAttrAccessibleWhenUnlocked;      // "ak"
extern const char* const kGvdAttrService;                     // "svce"
extern const char* const kGvdAttrAccount;                     // "acct"
extern const char* const kGvdAttrGeneric;                     // "gena"
extern const char* const kGvdAttrLabel;                       // "labl"
extern const char* const kGvdAttrDescription;                 // "desc"

// Values: the item's data, a reference object (GvdCertificate, GvdIdentity, GvdKey) and the
// persistent reference (data).
extern const char* const kGvdValueData;           // "v_Data"
extern const char* const kGvdValueRef;            // "v_Ref"
extern const char* const kGvdValuePersistentRef;  // "v_PersistentRef"

// What a match returns (booleans). One asked for: that value itself. Several: a dictionary of the
// item's attributes with the asked values under the kGvdValue keys. None: only the status.
extern const char* const kGvdReturnData;           // "r_Data"
extern const char* const kGvdReturnAttributes;     // "r_Attributes"
extern const char* const kGvdReturnRef;            // "r_Ref"
extern const char* const kGvdReturnPersistentRef;  // "r_PersistentRef"

// Match limit: kGvdMatchLimitOne (the default) answers the first item, kGvdMatchLimitAll an array
// of every match.
extern const char* const kGvdMatchLimit;     // "m_Limit"
extern const char* const kGvdMatchLimitOne;  // "m_LimitOne"
extern const char* const kGvdMatchLimitAll;  // "m_LimitAll"

// Finds the items the query matches (the query must name a class). errGvdItemNotFound when none.
OSStatus GvdItemCopyMatching(const FKDictionary& query, FKValue* result);
// Adds an item: the class, attributes and either kGvdValueData or, for certificates, identities
// and keys, kGvdValueRef. errGvdDuplicateItem when an item with the same class and primary
// attributes exists (generic passwords: access group, service, account; the other classes: access
// group, label and content). result (may be null) gets what the kGvdReturn keys ask for.
OSStatus GvdItemAdd(const FKDictionary& attributes, FKValue* result);
// Changes every item the query matches: the attributes given replace the item's, kGvdValueData
// its data. errGvdItemNotFound when none matches, errGvdDuplicateItem when the change would make
// two items alike.
OSStatus GvdItemUpdate(const FKDictionary& query, const FKDictionary& attributesToUpdate);
// Removes every item the query matches. errGvdItemNotFound when none matches.
OSStatus GvdItemDelete(const FKDictionary& query);
