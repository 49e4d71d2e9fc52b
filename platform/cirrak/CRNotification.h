// A push's cloud notification, parsed from the push's user-info dictionary. The dictionary is
// outside input: anything malformed, oversized or of the wrong kinds gives nothing.
//
// Payload form: { "cr": { "typ": 4, "ce": <container>, "sid": <subscription ID>,
//                          "nid": <notification ID>, "dbs": <database scope> },
//                 "aps": { "content-available": 1 } }
#pragma once

#include <memory>
#include <string>

#include "fundra/FKValue.h"

enum CRNotificationType : int64_t {
    CRNotificationTypeQuery = 1,
    CRNotificationTypeRecordZone = 2,
    CRNotificationTypeReadNotification = 3,
    CRNotificationTypeDatabase = 4,
};

class CRNotification : public FKObject {
  public:
    static std::shared_ptr<const CRNotification> notificationFromRemoteNotificationDictionary(
        const FKDictionary& userInfo);
    // The user info of a database notification (what the server pushes).
    static FKDictionary remoteNotificationDictionary(const std::string& containerIdentifier,
                                                     const std::string& subscriptionID,
                                                     int64_t databaseScope);

    int64_t notificationType() const { return type_; }
    const std::string& notificationID() const { return notificationID_; }
    const std::string& containerIdentifier() const { return container_; }
    const std::string& subscriptionID() const { return subscriptionID_; }

    std::string className() const override { return "CRNotification"; }
    std::string description() const override;

  protected:
    int64_t type_ = 0;
    std::string notificationID_;
    std::string container_;
    std::string subscriptionID_;
};

class CRDatabaseNotification final : public CRNotification {
  public:
    int64_t databaseScope() const { return scope_; }
    std::string className() const override { return "CRDatabaseNotification"; }

  private:
    friend class CRNotification;
    int64_t scope_ = 0;
};
