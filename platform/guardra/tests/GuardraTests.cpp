/*
 * Runs the item, identity and key proxy functions against a temporary device root that belongs to
 * a single test. The tests build their queries from small dictionaries, add what they need and
 * then check both the status and the returned value. Two of them also go past the item functions
 * to the file itself: one checks its modes and has other processes write to it, the other replaces
 * its content with garbage.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "fundra/DeviceRoot.h"
#include "fundra/DeviceRootTesting.h"
#include "guardra/GuardraTesting.h"
#include "guardra/GvdCertificate.h"
#include "guardra/GvdItem.h"
#include "guardra/GvdKeyProxy.h"
#include "system/Dispatch.h"
#include "system/ProgramRunTesting.h"

namespace {

FKData bytes(const std::string& s) {
    return FKData(s.begin(), s.end());
}

// Holds no value data and no return key, so the same dictionary can serve to add, match, update
// and delete; a test adds those keys with the helper below.
FKDictionary passwordQuery(const std::string& account) {
    return {{kGvdClass, FKValue(kGvdClassGenericPassword)},
            {kGvdAttrAccessGroup, FKValue("korvane")},
            {kGvdAttrService, FKValue("com.korvane.test")},
            {kGvdAttrAccessible, FKValue(kGvdAttrAccessibleAfterFirstUnlock)},
            {kGvdAttrGeneric, FKValue(bytes(account))},
            {kGvdAttrAccount, FKValue(bytes(account))}};
}

// Takes the dictionary by value, so the caller's query stays unchanged and can be used again. A
// key that is already there gets the new value.
FKDictionary with(FKDictionary d, const char* key, FKValue value) {
    d[key] = std::move(value);
    return d;
}

class Guardra : public ::testing::Test {
  protected:
    // GoogleTest makes a new fixture object for each test, so each one starts with its own root
    // and sees no items of another.
    FKTemporaryDeviceRoot root{"guardra"};
};

TEST_F(Guardra, GenericPasswordsAddFindUpdateAndDeleteWithTheirStatuses) {
    FKDictionary query = passwordQuery("Privgate.enforced");
    FKValue result;
    EXPECT_EQ(GvdItemCopyMatching(with(query, kGvdReturnData, FKValue(true)), &result),
              errGvdItemNotFound);
    // A match that finds nothing must leave the result empty as well as give its status.
    EXPECT_TRUE(result.isNone());

    EXPECT_EQ(GvdItemAdd(with(query, kGvdValueData, FKValue(bytes("one"))), nullptr),
              errGvdSuccess);
    // Same access group, service and account: a duplicate, even with other data.
    EXPECT_EQ(GvdItemAdd(with(query, kGvdValueData, FKValue(bytes("two"))), nullptr),
              errGvdDuplicateItem);

    ASSERT_EQ(GvdItemCopyMatching(with(query, kGvdReturnData, FKValue(true)), &result),
              errGvdSuccess);
    // Still the first value: the refused add must not have overwritten the stored data.
    EXPECT_EQ(result, FKValue(bytes("one")));

    // The match uses every attribute given; without the accessibility it still matches.
    FKDictionary loose = query;
    loose.erase(kGvdAttrAccessible);
    // The service is given again with its old value next to the new data, which an update has to
    // accept.
    FKDictionary change{{kGvdAttrService, FKValue("com.korvane.test")},
                        {kGvdValueData, FKValue(bytes("three"))}};
    EXPECT_EQ(GvdItemUpdate(loose, change), errGvdSuccess);
    // The full query, accessibility included, must still match, so the update changed the data and
    // kept the other attributes.
    ASSERT_EQ(GvdItemCopyMatching(with(query, kGvdReturnData, FKValue(true)), &result),
              errGvdSuccess);
    EXPECT_EQ(result, FKValue(bytes("three")));
    // An update that matches nothing must not create the item.
    EXPECT_EQ(GvdItemUpdate(passwordQuery("other"), change), errGvdItemNotFound);

    EXPECT_EQ(GvdItemDelete(loose), errGvdSuccess);
    // The second delete finds nothing, which proves that the first one removed the item and did
    // not merely answer success.
    EXPECT_EQ(GvdItemDelete(loose), errGvdItemNotFound);
    EXPECT_EQ(GvdItemCopyMatching(query, &result), errGvdItemNotFound);
}

TEST_F(Guardra, ReturnKeysShapeTheResultAndMatchLimitAllAnswersAnArray) {
    for (const char* account : {"a", "b"})
        ASSERT_EQ(GvdItemAdd(with(passwordQuery(account), kGvdValueData, FKValue(bytes(account))),
                             nullptr),
                  errGvdSuccess);
    // Names neither an access group nor an account, so both items match. With several return keys
    // set, each element of the answer is a dictionary that holds the attributes, the data and the
    // reference together.
    FKDictionary any{{kGvdClass, FKValue(kGvdClassGenericPassword)},
                     {kGvdAttrService, FKValue("com.korvane.test")},
                     {kGvdReturnAttributes, FKValue(true)},
                     {kGvdReturnData, FKValue(true)},
                     {kGvdReturnPersistentRef, FKValue(true)},
                     {kGvdMatchLimit, FKValue(kGvdMatchLimitAll)}};
    FKValue result;
    ASSERT_EQ(GvdItemCopyMatching(any, &result), errGvdSuccess);
    ASSERT_TRUE(result.isArray());
    ASSERT_EQ(result.count(), 2u);
    // The checks below expect the items in the order they were added, so the first one is "a".
    FKValue first = result.objectAtIndex(0);
    EXPECT_EQ(first.objectForKey(kGvdAttrAccount), FKValue(bytes("a")));
    EXPECT_EQ(first.objectForKey(kGvdValueData), FKValue(bytes("a")));
    ASSERT_TRUE(first.objectForKey(kGvdValuePersistentRef).isData());
    // Only the status without a return key; a query without a class is refused.
    any.erase(kGvdReturnAttributes), any.erase(kGvdReturnData), any.erase(kGvdReturnPersistentRef);
    any.erase(kGvdMatchLimit);
    ASSERT_EQ(GvdItemCopyMatching(any, &result), errGvdSuccess);
    // The result still held the array of the earlier call, so this also shows that a match without
    // return keys clears it.
    EXPECT_TRUE(result.isNone());
    EXPECT_EQ(GvdItemCopyMatching({{kGvdAttrService, FKValue("x")}}, &result), errGvdParam);

    // The persistent reference finds its own item only.
    FKDictionary byRef{{kGvdClass, FKValue(kGvdClassGenericPassword)},
                       {kGvdValuePersistentRef, first.objectForKey(kGvdValuePersistentRef)},
                       {kGvdReturnData, FKValue(true)}};
    ASSERT_EQ(GvdItemCopyMatching(byRef, &result), errGvdSuccess);
    // With data as the only return key and no match limit, the answer is the bare data, not a
    // dictionary or an array.
    EXPECT_EQ(result, FKValue(bytes("a")));
}

TEST_F(Guardra, TheFileIsPrivateAndSharedBetweenProcesses) {
    ASSERT_EQ(GvdItemAdd(with(passwordQuery("p"), kGvdValueData, FKValue(bytes("x"))), nullptr),
              errGvdSuccess);
    struct stat st {};
    // The add above has to come first, since it creates both the directory and the file whose
    // modes are read here.
    ASSERT_EQ(::stat(GuardraTestingKeychainPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string dir = GuardraTestingKeychainPath();
    // Cuts the path at its last slash, so "/r/var/Keychains/guardra.keychain" becomes
    // "/r/var/Keychains".
    dir.resize(dir.find_last_of('/'));
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Other processes add items at the same time as this one; the file lock keeps every one.
    // They are programs of their own: a fork of this process, which has threads, could inherit
    // a lock another thread held.
    std::vector<std::future<ProgramRun>> children;
    // The async launch policy starts each run on a thread of its own at once. A deferred one would
    // wait for get() below, and the children would not overlap with the adds of this process.
    for (int c = 0; c < 3; ++c)
        children.push_back(std::async(std::launch::async, [c] {
            // The list starts with the program's own name, so the helper sees three arguments, for
            // example the program, "child0" and "10", and adds "child0-0" to "child0-9".
            return RunProgram(ADD_ITEMS_PROGRAM,
                              {ADD_ITEMS_PROGRAM, "child" + std::to_string(c), "10"});
        }));
    // The names differ from those of the children and from "p", so no add can fail as a duplicate
    // and each success stands for one more item.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(GvdItemAdd(with(passwordQuery("parent" + std::to_string(i)), kGvdValueData,
                                  FKValue(bytes("z"))),
                             nullptr),
                  errGvdSuccess);
    for (auto& child : children) {
        // Waits for the child to end, so the count below is taken when no process is writing any
        // more. Status 0 means that all ten of its adds succeeded.
        ProgramRun r = child.get();
        EXPECT_EQ(r.status, 0) << r.err;
    }
    FKValue all;
    ASSERT_EQ(GvdItemCopyMatching({{kGvdClass, FKValue(kGvdClassGenericPassword)},
                                   {kGvdReturnAttributes, FKValue(true)},
                                   {kGvdMatchLimit, FKValue(kGvdMatchLimitAll)}},
                                  &all),
              errGvdSuccess);
    // One item "p", three children with ten items each and ten from this process: 1 + 30 + 10 =
    // 41. A lost update would make the count smaller.
    EXPECT_EQ(all.count(), 41u);
}

TEST_F(Guardra, ACorruptFileIsNeitherReadNorOverwritten) {
    ASSERT_EQ(GvdItemAdd(with(passwordQuery("p"), kGvdValueData, FKValue(bytes("x"))), nullptr),
              errGvdSuccess);
    { std::ofstream(GuardraTestingKeychainPath(), std::ios::trunc) << "FKPL1 garbage"; }
    FKValue result;
    // The status must be the decode error and not "not found", so that a caller can tell a damaged
    // file from a missing item.
    EXPECT_EQ(GvdItemCopyMatching(passwordQuery("p"), &result), errGvdDecode);
    // An add has to read the list before it can extend it. withKeychain returns the failure of
    // that read before it runs body or writes, so the damaged file is not replaced by a list with
    // only the new item.
    EXPECT_EQ(GvdItemAdd(with(passwordQuery("q"), kGvdValueData, FKValue(bytes("x"))), nullptr),
              errGvdDecode);
    std::ifstream in(GuardraTestingKeychainPath());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "FKPL1 garbage");
}

TEST_F(Guardra, IdentitiesAndCertificatesComeBackByPersistentReference) {
    GuardraTestingIdentity made = GuardraTestingMakeIdentity("relay.example");
    // Everything below builds on this certificate, so the test stops here if none was made.
    ASSERT_FALSE(made.certificate.empty());
    GvdIdentityRef identity = GvdIdentityCreate(made.certificate, made.privateKey);
    ASSERT_TRUE(identity);
    // "BEGIN" opens the header of PEM text, so its absence shows that the description does not
    // print a certificate or key in that form.
    EXPECT_EQ(identity->description().find("BEGIN"), std::string::npos);
    // A key of another identity does not belong to the certificate.
    EXPECT_FALSE(
        GvdIdentityCreate(made.certificate, GuardraTestingMakeIdentity("other").privateKey));
    EXPECT_FALSE(GvdCertificateCreateWithData(bytes("not a certificate")));

    FKValue identityRef, certificateRef;
    ASSERT_EQ(GvdItemAdd({{kGvdClass, FKValue(kGvdClassIdentity)},
                          {kGvdAttrLabel, FKValue("relay")},
                          {kGvdValueRef, FKValue(identity)},
                          {kGvdReturnPersistentRef, FKValue(true)}},
                         &identityRef),
              errGvdSuccess);
    ASSERT_EQ(GvdItemAdd({{kGvdClass, FKValue(kGvdClassCertificate)},
                          {kGvdValueRef, FKValue(GvdCertificateCreateWithData(made.certificate))},
                          {kGvdReturnPersistentRef, FKValue(true)}},
                         &certificateRef),
              errGvdSuccess);
    ASSERT_TRUE(identityRef.isData());
    // Both items hold the same certificate, yet each class gets a reference of its own. The cross
    // lookup further down relies on that.
    EXPECT_NE(identityRef, certificateRef);
    // Identities need a reference object, not bare data.
    EXPECT_EQ(GvdItemAdd({{kGvdClass, FKValue(kGvdClassIdentity)},
                          {kGvdValueData, FKValue(made.certificate)}},
                         nullptr),
              errGvdParam);

    FKValue found;
    ASSERT_EQ(GvdItemCopyMatching({{kGvdClass, FKValue(kGvdClassIdentity)},
                                   {kGvdValuePersistentRef, identityRef},
                                   {kGvdReturnRef, FKValue(true)}},
                                  &found),
              errGvdSuccess);
    auto back = found.asObject<GvdIdentity>();
    ASSERT_TRUE(back);
    // Compares by content, since the match may build a new identity object from the stored bytes.
    EXPECT_TRUE(back->isEqual(*identity));
    // The certificate's reference does not find an identity.
    EXPECT_EQ(GvdItemCopyMatching({{kGvdClass, FKValue(kGvdClassIdentity)},
                                   {kGvdValuePersistentRef, certificateRef}},
                                  &found),
              errGvdItemNotFound);

    ASSERT_EQ(GvdItemCopyMatching({{kGvdClass, FKValue(kGvdClassCertificate)},
                                   {kGvdValuePersistentRef, certificateRef},
                                   {kGvdReturnRef, FKValue(true)}},
                                  &found),
              errGvdSuccess);
    std::optional<FKData> der = GvdCertificateCopyData(found.asObject<GvdCertificate>());
    ASSERT_TRUE(der);
    // The certificate must come back byte for byte, not merely as an equivalent one.
    EXPECT_EQ(*der, made.certificate);
    EXPECT_FALSE(GvdCertificateCopyData(nullptr));
}

TEST_F(Guardra, AKeyProxySignsForAnotherConnectionWithoutHandingOutTheKey) {
    GuardraTestingIdentity made = GuardraTestingMakeIdentity("proxy");
    GvdIdentityRef identity = GvdIdentityCreate(made.certificate, made.privateKey);
    ASSERT_TRUE(identity);
    auto proxy = GvdKeyProxy::initWithIdentity(identity);
    ASSERT_TRUE(proxy);
    // The endpoint is all that the other side gets: the connection below is made from it, without
    // the identity or the key.
    relm_object_t endpoint = proxy->endpoint();
    ASSERT_EQ(relm_get_type(endpoint), RELM_TYPE_ENDPOINT);

    relm_connection_t c = relm_connection_create_from_endpoint(endpoint);
    ASSERT_TRUE(c);
    relm_connection_set_event_handler(c, [](relm_object_t) {});
    relm_connection_resume(c);

    FKData payload = bytes("handshake transcript");
    relm_object_t m = relm_dictionary_create();
    relm_dictionary_set_string(m, kGvdKeyProxyOperationKey, kGvdKeyProxyOperationSign);
    relm_dictionary_set_data(m, kGvdKeyProxyDataKey, payload.data(), payload.size());
    relm_object_t reply = relm_connection_send_message_with_reply_sync(c, m);
    // The status is checked before the signature is read, because a refused request carries none,
    // as the second message shows.
    ASSERT_EQ(relm_dictionary_get_int64(reply, kGvdKeyProxyStatusKey), errGvdSuccess);
    size_t length = 0;
    auto sig = static_cast<const uint8_t*>(
        relm_dictionary_get_data(reply, kGvdKeyProxySignatureKey, &length));
    ASSERT_TRUE(sig);
    // Verification uses only the certificate, so it passes only if the proxy signed exactly this
    // payload with the matching private key.
    EXPECT_TRUE(GuardraTestingVerify(made.certificate, payload, FKData(sig, sig + length)));

    relm_object_t bad = relm_dictionary_create();
    // An operation the proxy does not know must be refused with a parameter error and no
    // signature, and the connection must still answer after it.
    relm_dictionary_set_string(bad, kGvdKeyProxyOperationKey, "export");
    reply = relm_connection_send_message_with_reply_sync(c, bad);
    EXPECT_EQ(relm_dictionary_get_int64(reply, kGvdKeyProxyStatusKey), errGvdParam);
    EXPECT_FALSE(relm_dictionary_get_value(reply, kGvdKeyProxySignatureKey));
    relm_connection_cancel(c);
}

}  // namespace
