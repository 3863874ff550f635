#pragma once

// The names of the backend's tables, columns, storage buckets and functions that the app uses,
// in one place. Queries and row builders spell them through these constants, e.g.
//   client.from(db::table::pets).select().eq(db::column::ownerUid, ownerId)
// so a renamed column is one change here and a typo is a compile error.

#include <QString>

namespace db {

namespace table {
inline const QString pets = QStringLiteral("pets");
inline const QString publicPets = QStringLiteral("public_pets");
inline const QString reminders = QStringLiteral("reminders");
inline const QString publicInboxMessages = QStringLiteral("public_inbox_messages");
inline const QString petLocations = QStringLiteral("pet_locations");
inline const QString qrTags = QStringLiteral("qr_tags");
inline const QString notifySettings = QStringLiteral("notify_settings");
} // namespace table

namespace column {
// Shared by several tables.
inline const QString petId = QStringLiteral("pet_id");
inline const QString ownerUid = QStringLiteral("owner_uid");
inline const QString publicId = QStringLiteral("public_id");
inline const QString status = QStringLiteral("status");
inline const QString createdAt = QStringLiteral("created_at");
inline const QString updatedAt = QStringLiteral("updated_at");
// pets
inline const QString name = QStringLiteral("name");
inline const QString species = QStringLiteral("species");
inline const QString gender = QStringLiteral("gender");
inline const QString birthDate = QStringLiteral("birthDate");
inline const QString imagePath = QStringLiteral("image_path");
inline const QString qrType = QStringLiteral("qr_type");
// pets: the attribute columns the add-pet wizard writes (lower camel case, as the product has them)
inline const QString color = QStringLiteral("color");
inline const QString distinctMarks = QStringLiteral("distinctMarks");
inline const QString petIsSocial = QStringLiteral("isSocial");
inline const QString petIsTrained = QStringLiteral("isTrained");
inline const QString petHasCondition = QStringLiteral("hasCondition");
inline const QString isServiceDog = QStringLiteral("is_service_dog");
inline const QString temperament = QStringLiteral("temperament");   // {"notes"}
inline const QString serviceDog = QStringLiteral("serviceDog");     // {"isServiceDog", "type"}
inline const QString medical = QStringLiteral("medical");           // {"hasCondition", "conditionNotes"}
inline const QString vaccinations = QStringLiteral("vaccinations");
inline const QString lost = QStringLiteral("lost");                 // {"enabled", "updated_at"}
// public_pets
inline const QString isSocial = QStringLiteral("is_social");
inline const QString isTrained = QStringLiteral("is_trained");
inline const QString hasCondition = QStringLiteral("has_condition");
inline const QString medicalAlert = QStringLiteral("medical_alert");
inline const QString message = QStringLiteral("message");
inline const QString ownerPhone = QStringLiteral("owner_phone");
// qr_tags
inline const QString claimedAt = QStringLiteral("claimed_at");
// reminders
inline const QString remId = QStringLiteral("rem_id");
inline const QString dueAt = QStringLiteral("due_at");
inline const QString repeatEnabled = QStringLiteral("repeat_enabled");
inline const QString repeatEveryDays = QStringLiteral("repeat_every_days");
inline const QString title = QStringLiteral("title");
inline const QString type = QStringLiteral("type");   // also of public_inbox_messages
inline const QString notes = QStringLiteral("notes");
inline const QString notifyEnabled = QStringLiteral("notify_enabled");
inline const QString notifyBeforeMinutes = QStringLiteral("notify_before_minutes");
// public_inbox_messages
inline const QString msgId = QStringLiteral("msg_id");
inline const QString isRead = QStringLiteral("is_read");
inline const QString text = QStringLiteral("text");
inline const QString lat = QStringLiteral("lat");
inline const QString lng = QStringLiteral("lng");
// notify_settings
inline const QString uid = QStringLiteral("uid");
} // namespace column

namespace bucket {
inline const QString petImages = QStringLiteral("pet-images");
} // namespace bucket

namespace rpc {
inline const QString claimQrTag = QStringLiteral("claim_qr_tag");
inline const QString checkQrTag = QStringLiteral("check_qr_tag");
inline const QString setPetLost = QStringLiteral("set_pet_lost");
inline const QString profileScanSummary = QStringLiteral("profile_scan_summary");
} // namespace rpc

} // namespace db
