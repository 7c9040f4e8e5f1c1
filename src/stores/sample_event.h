#pragma once

#include "stores/models/sample_decoding.h"

#include <QString>

#include <memory>
#include <optional>

// One sample on its way from a device to the WebSocket clients. A BLE notification starts with
// deviceId, characteristicId and value; a USB frame has no characteristicId. Decoding makes a new
// event with the device's name and the decoded values (withDecoding); an event that has been
// posted is never changed.
struct SampleEvent {
    QString deviceId;
    std::optional<QString> characteristicId;
    QString value;

    // Set by the sample pipeline once decoded.
    std::optional<QString> name;
    std::optional<DecodedSample> decoded;

    // This raw event with the device's name and its decoded values added.
    std::shared_ptr<const SampleEvent> withDecoding(const QString &deviceName,
                                                    const DecodedSample &values) const;

    // Compact JSON with the keys in the order deviceId, characteristicId, value, name, acc, gyr,
    // trigger (absent ones left out). Computed once, on first use, and shared by every client:
    // call it only when the event is complete.
    const QString &json() const;

    // The same content as a readable map: {deviceId: ..., value: ..., acc: [x, y, z], ...}.
    QString toString() const;

private:
    mutable QString m_json;
};

using SampleEventPtr = std::shared_ptr<const SampleEvent>;

// Appends `text` to `out` as a JSON string: quotes, backslashes and control characters escaped.
void appendJsonString(QString &out, QStringView text);
// Appends the shortest text that reads back as `value`, always with a fraction or exponent
// ("1.0", "-0.5", "6.103515625e-05").
void appendJsonNumber(QString &out, double value);
