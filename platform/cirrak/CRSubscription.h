// Subscriptions: a database subscription pushes to the account's devices after every change in
// the database, with the notification info it was saved with.
#pragma once

#include <memory>
#include <string>

#include "fundra/FKObject.h"

// Models a subscription as an ID and a type set at construction, plus notification info that can
// be attached or replaced later. The info is held by shared pointer, so a change made to it after
// setNotificationInfo shows through the subscription too.
class CRNotificationInfo final : public FKObject {
  public:
    bool shouldSendContentAvailable() const { return contentAvailable_; }
    void setShouldSendContentAvailable(bool value) { contentAvailable_ = value; }
    std::string className() const override { return "CRNotificationInfo"; }

  private:
    bool contentAvailable_ = false;
};
using CRNotificationInfoPtr = std::shared_ptr<CRNotificationInfo>;

// Numbered apart from CRNotificationType: a database is 3 here but 4 there, so a value of one enum
// must not be used as the other.
enum CRSubscriptionType : int64_t {
    CRSubscriptionTypeQuery = 1,
    CRSubscriptionTypeRecordZone = 2,
    CRSubscriptionTypeDatabase = 3,
};

class CRSubscription : public FKObject {
  public:
    CRSubscription(std::string subscriptionID, int64_t type)
        : subscriptionID_(std::move(subscriptionID)), type_(type) {}
    const std::string& subscriptionID() const { return subscriptionID_; }
    int64_t subscriptionType() const { return type_; }
    // nullptr until setNotificationInfo is called, so test it before reading the flag.
    const CRNotificationInfoPtr& notificationInfo() const { return info_; }
    void setNotificationInfo(CRNotificationInfoPtr info) { info_ = std::move(info); }

    std::string className() const override { return "CRSubscription"; }
    std::string description() const override;

  private:
    std::string subscriptionID_;
    int64_t type_;
    CRNotificationInfoPtr info_;
};
using CRSubscriptionPtr = std::shared_ptr<CRSubscription>;

class CRDatabaseSubscription final : public CRSubscription {
  public:
    // Fixes the type passed to the base, so the class and subscriptionType() cannot disagree.
    explicit CRDatabaseSubscription(std::string subscriptionID)
        : CRSubscription(std::move(subscriptionID), CRSubscriptionTypeDatabase) {}
    static std::shared_ptr<CRDatabaseSubscription> initWithSubscriptionID(std::string id) {
        return std::make_shared<CRDatabaseSubscription>(std::move(id));
    }
    std::string className() const override { return "CRDatabaseSubscription"; }
};
