#include "base/hex_snippet.h"
#include "stores/models/code_tables.h"
#include "stores/models/sample_decoding.h"
#include "stores/models/tavolin.h"

#include <QtTest>

namespace
{

class FakeDevice : public TransportDevice
{
public:
    nlohmann::ordered_json toJson() const override { return {{"id", 7}}; }
    QString toString() const override { return QStringLiteral("FakeDevice"); }
};

} // namespace

class TstTavolin : public QObject
{
    Q_OBJECT
private slots:
    void convertWords_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("range");
        QTest::addColumn<double>("acc");
        QTest::newRow("zero") << "0000" << 2 << 0.0;
        QTest::newRow("max positive") << "7FFF" << 2 << 1.99993896484375;
        QTest::newRow("min negative") << "8000" << 2 << -2.0;
        QTest::newRow("minus one") << "FFFF" << 2 << -0.00006103515625;
        QTest::newRow("lower case") << "c000" << 16 << -8.0;
        QTest::newRow("gyro range") << "4000" << 2000 << 1000.0;
    }
    void convertWords()
    {
        QFETCH(QString, word);
        QFETCH(int, range);
        QFETCH(double, acc);
        QCOMPARE(convertAcc(u"x", word, range), std::optional<double>(acc));
        QCOMPARE(convertGyr(word, range), std::optional<double>(acc));
    }

    void convertRejectsNonHex_data()
    {
        QTest::addColumn<QString>("word");
        QTest::newRow("letters") << "00zz";
        QTest::newRow("short") << "123";
        QTest::newRow("sign") << "-123";
        QTest::newRow("blank") << " 123";
    }
    void convertRejectsNonHex()
    {
        QFETCH(QString, word);
        QVERIFY(!convertAcc(u"x", word, 2));
        QVERIFY(!convertGyr(word, 250));
    }

    void trigger_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("z");
        QTest::addColumn<bool>("expected");
        QTest::newRow("exactly 2.5") << 1.5 << 0.5 << 0.0 << false;
        QTest::newRow("2.64") << 1.0 << 1.0 << 0.8 << true;
        QTest::newRow("resting") << 0.0 << 0.0 << 1.0 << false;
        QTest::newRow("negative axes") << -1.6 << 0.0 << 0.0 << true;
    }
    void trigger()
    {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(double, z);
        QFETCH(bool, expected);
        QCOMPARE(calTrigger({x, y, z}), expected);
    }

    void decodeSampleReadsSixWords()
    {
        // acc 1 g on z at 2 g range; gyr -250 on x at 250 range; trailing characters ignored.
        const auto sample = decodeSample(u"000000004000800000000000deadbeef", 2, 250);
        QVERIFY(sample);
        QCOMPARE(sample->acc, (std::array<double, 3>{0.0, 0.0, 1.0}));
        QCOMPARE(sample->gyr, (std::array<double, 3>{-250.0, 0.0, 0.0}));
        QVERIFY(!sample->trigger);
        QVERIFY(!decodeSample(u"00000000400080000000000", 2, 250));
        QVERIFY(!decodeSample(u"0000000040008000000000g0", 2, 250));
    }

    void codeTables()
    {
        QCOMPARE(accScaleCodes.codeFor(16), 3);
        QCOMPARE(accScaleCodes.codeFor(3), 0);
        QCOMPARE(gyrScaleCodes.codeFor(2000), 3);
        QCOMPARE(dataRateCodes.codeFor(40), 0x13);
        QCOMPARE(dataRateCodes.codeFor(1), 0x10);
        QCOMPARE(dataRateCodes.keyFor(19), 40);
        QCOMPARE(dataRateCodes.keyFor(0), 10);
        QCOMPARE(dataRateCodes.keyFor(7), 10);
        QCOMPARE(accScaleCodes.keyFor(9), 2);
        QCOMPARE(gyrScaleCodes.keyFor(9), 250);
        QCOMPARE(dataRateCodes.keys(), (QList<int>{1, 5, 10, 20, 40, 50, 100, 200, 500, 1000}));
    }

    void hexRoutines()
    {
        QCOMPARE(intToHex(10), QStringLiteral("0A"));
        QCOMPARE(intToHex(19), QStringLiteral("13"));
        QCOMPARE(intToHex(0), QStringLiteral("00"));
        QCOMPARE(intToHex(300), QStringLiteral("12C"));
        QCOMPARE(hexToUnits(QStringLiteral("45 01 C4")), std::optional(QList<quint8>{69, 1, 196}));
        QCOMPARE(hexToUnits(QString()), std::optional(QList<quint8>{}));
        QVERIFY(!hexToUnits(QStringLiteral("451")));
        QVERIFY(!hexToUnits(QStringLiteral("4G")));
        QVERIFY(!hexToUnits(QStringLiteral("+1")));
    }

    void displayAddress_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ble number") << "BLE"
                                    << "187723572702975"
                                    << "AA:BB:CC:DD:EE:FF";
        QTest::newRow("ble small number") << "BLE"
                                          << "1"
                                          << "00:00:00:00:00:01";
        QTest::newRow("ble above 48 bits") << "BLE"
                                           << "281474976710656"
                                           << "10:00:00:00:00:00";
        QTest::newRow("ble colon form") << "BLE"
                                        << "AA:BB:CC:DD:EE:FF"
                                        << "AA:BB:CC:DD:EE:FF";
        QTest::newRow("ble platform id") << "BLE"
                                         << "{abc}"
                                         << "{abc}";
        QTest::newRow("usb") << "USB"
                             << "TAVOLINUSB"
                             << "TAVOLINUSB";
        QTest::newRow("usb digits") << "USB"
                                    << "123"
                                    << "123";
    }
    void displayAddress()
    {
        QFETCH(QString, mode);
        QFETCH(QString, address);
        QFETCH(QString, shown);
        QCOMPARE(Tavolin(QStringLiteral("n"), address, nullptr, transportFromText(mode))
                     .displayAddress(),
                 shown);
    }

    void textForm_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("text");
        QTest::newRow("usb device")
            << "Tavolin - USB Device (4D9:B564)"
            << "TAVOLINUSB"
            << "Tavolin(name: Tavolin - USB Device (4D9:B564), address: TAVOLINUSB, "
               "dim: [2,250,10])[USB]";
        QTest::newRow("placeholders in the name")
            << "Tavolin %1%2 %6 %99"
            << "%3"
            << "Tavolin(name: Tavolin %1%2 %6 %99, address: %3, dim: [2,250,10])[USB]";
    }
    void textForm()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, text);
        QCOMPARE(Tavolin(name, address, nullptr, Transport::Usb).toString(), text);
    }

    void mapForm()
    {
        auto device = std::make_shared<FakeDevice>();
        Tavolin record(QStringLiteral("Tavolin - USB Device (4D9:B564)"),
                       QStringLiteral("TAVOLINUSB"), device, Transport::Usb);
        QCOMPARE(
            QString::fromStdString(record.toJson().dump()),
            QStringLiteral(R"j({"name":"Tavolin - USB Device (4D9:B564)","address":"TAVOLINUSB",)j"
                           R"j("device":{"id":7},"connectMode":"USB","isConnected":false,)j"
                           R"j("batteryLevel":0,"accScale":2,"gyrScale":250,"dataRate":10})j"));
        QCOMPARE(Tavolin::blank()->toJson()["device"], nullptr);
    }

    void equalityFollowsTheDeviceObject()
    {
        auto device = std::make_shared<FakeDevice>();
        Tavolin a(QStringLiteral("A"), QStringLiteral("1"), device, Transport::Ble);
        Tavolin b(QStringLiteral("B"), QStringLiteral("2"), device, Transport::Ble);
        Tavolin c(QStringLiteral("A"), QStringLiteral("1"), std::make_shared<FakeDevice>(),
                  Transport::Ble);
        QVERIFY(a == b);
        QVERIFY(!(a == c));
        QVERIFY(*Tavolin::blank() == *Tavolin::blank());
        QCOMPARE(qHash(a), qHash(b)); // equal records hash alike
        QVERIFY(!(a == *Tavolin::blank()));
    }
};

QTEST_GUILESS_MAIN(TstTavolin)
#include "tst_tavolin.moc"
