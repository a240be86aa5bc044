// The network-free parts of the SDK's ONVIF client on their own sources: the
// UsernameToken digest against a published vector, replies read by namespace
// whatever prefixes a camera picks (and nothing read from look-alikes of
// other namespaces, nor from entities), the requests it writes, how camera
// addresses are made usable, and which video source becomes which channel.
#include "onvif/addresshygiene.h"
#include "onvif/onvifnamespaces.h"
#include "onvif/onvifreplies.h"
#include "onvif/soapdocument.h"
#include "onvif/soapenvelope.h"
#include "onvif/sourcechoice.h"
#include "onvif/usernametoken.h"

#include <QtTest>

#include <string>
#include <vector>

namespace {

using Source = SourceChoice::Source;

// A SOAP 1.2 envelope under prefix p with the given body and extra
// namespace declarations on the envelope.
std::string envelope(const std::string &p, const std::string &declarations, const std::string &body)
{
    return "<?xml version=\"1.0\"?><" + p + ":Envelope xmlns:" + p +
           "=\"http://www.w3.org/2003/05/soap-envelope\" " + declarations + "><" + p + ":Body>" +
           body + "</" + p + ":Body></" + p + ":Envelope>";
}

std::string ns(const std::string &prefix, const char *uri)
{
    return "xmlns:" + prefix + "=\"" + uri + "\" ";
}

std::vector<std::string> tokensOf(const std::vector<OnvifReplies::MediaProfile> &profiles)
{
    std::vector<std::string> tokens;
    for (const auto &profile : profiles)
        tokens.push_back(profile.token + ">" + profile.source.token +
                         (profile.encodes ? "+" : "-"));
    return tokens;
}

} // namespace

class TestOnvifSoap : public QObject
{
    Q_OBJECT

private slots:
    void usernameTokenDigest()
    {
        // The example of the ONVIF application programmer's guide.
        const QByteArray nonce = QByteArray::fromBase64("LKqI6G/AikKCQrN0zqZFlg==");
        QCOMPARE(UsernameToken::passwordDigest(nonce.toStdString(), "2010-09-16T07:50:45Z",
                                               "userpassword"),
                 std::string("tuOSpGlFlIXsozq4HFNeeGeFLEI="));
        QCOMPARE(UsernameToken::timestamp(1284623445), std::string("2010-09-16T07:50:45Z"));

        // A token is dated by the clock it is given and carries its own nonce.
        const UsernameToken one("admin", "secret", 1284623445 + 7200);
        const UsernameToken two("admin", "secret", 1284623445 + 7200);
        QCOMPARE(one.created(), std::string("2010-09-16T09:50:45Z"));
        const QByteArray raw = QByteArray::fromBase64(one.nonceBase64().c_str());
        QCOMPARE(raw.size(), 16);
        QCOMPARE(one.digest(),
                 UsernameToken::passwordDigest(raw.toStdString(), one.created(), "secret"));
        QVERIFY(one.nonceBase64() != two.nonceBase64());
    }

    void requestCarriesTokenAndEscapes()
    {
        SoapEnvelope request(OnvifNs::media2, "GetStreamUri");
        request.add(request.operation(), OnvifNs::media2, "ProfileToken", "a<b&c\"");
        request.addToken(UsernameToken("us<er", "pw", 1284623445));
        SoapDocument read;
        QVERIFY(read.parse(request.text()));
        QVERIFY(SoapDocument::is(read.payload(), OnvifNs::media2, "GetStreamUri"));
        QCOMPARE(SoapDocument::text(
                     SoapDocument::child(read.payload(), OnvifNs::media2, "ProfileToken")),
                 std::string("a<b&c\""));
        // The header comes before the body and holds the token's four parts.
        const xmlNode *root = read.payload()->parent->parent;
        const xmlNode *token = SoapDocument::child(
            SoapDocument::child(SoapDocument::child(root, OnvifNs::soap12, "Header"), OnvifNs::wsse,
                                "Security"),
            OnvifNs::wsse, "UsernameToken");
        QVERIFY(token);
        QCOMPARE(SoapDocument::text(SoapDocument::child(token, OnvifNs::wsse, "Username")),
                 std::string("us<er"));
        const xmlNode *password = SoapDocument::child(token, OnvifNs::wsse, "Password");
        QCOMPARE(SoapDocument::attribute(password, "Type"), std::string(OnvifNs::passwordDigest));
        QVERIFY(SoapDocument::child(token, OnvifNs::wsse, "Nonce"));
        QCOMPARE(SoapDocument::text(SoapDocument::child(token, OnvifNs::wsu, "Created")),
                 std::string("2010-09-16T07:50:45Z"));
    }

    void repliesReadByNamespace()
    {
        // Unusual prefixes, a default namespace, and look-alike elements of
        // another namespace that must be ignored.
        const std::string services =
            envelope("E", ns("q", OnvifNs::device) + ns("decoy", "urn:other"),
                     "<q:GetServicesResponse>"
                     "<q:Service><q:Namespace>http://www.onvif.org/ver10/media/wsdl</q:Namespace>"
                     "<decoy:XAddr>http://10.9.9.9/wrong</decoy:XAddr>"
                     "<q:XAddr>http://cam/media</q:XAddr></q:Service>"
                     "<Service xmlns=\"http://www.onvif.org/ver10/device/wsdl\">"
                     "<Namespace>http://www.onvif.org/ver10/thermal/wsdl</Namespace>"
                     "<XAddr>http://cam/thermal</XAddr></Service>"
                     "<decoy:Service><decoy:Namespace>http://www.onvif.org/ver20/media/wsdl"
                     "</decoy:Namespace><decoy:XAddr>http://cam/fake2</decoy:XAddr></decoy:Service>"
                     "</q:GetServicesResponse>");
        SoapDocument reply;
        QVERIFY(reply.parse(services));
        OnvifReplies::Services found;
        QVERIFY(OnvifReplies::services(reply, &found));
        QCOMPARE(found.media, std::string("http://cam/media"));
        QCOMPARE(found.thermal, std::string("http://cam/thermal"));
        QCOMPARE(found.media2, std::string());

        const std::string clock = envelope(
            "s", ns("x", OnvifNs::device) + ns("y", OnvifNs::schema),
            "<x:GetSystemDateAndTimeResponse><x:SystemDateAndTime><y:DateTimeType>NTP"
            "</y:DateTimeType><y:UTCDateTime><y:Date><y:Year>2010</y:Year><y:Month>9</y:Month>"
            "<y:Day>16</y:Day></y:Date><y:Time><y:Hour>7</y:Hour><y:Minute>50</y:Minute>"
            "<y:Second>45</y:Second></y:Time></y:UTCDateTime></x:SystemDateAndTime>"
            "</x:GetSystemDateAndTimeResponse>");
        time_t utc = 0;
        QVERIFY(reply.parse(clock));
        QVERIFY(OnvifReplies::systemTime(reply, &utc));
        QCOMPARE(qint64(utc), qint64(1284623445));

        // The same reply in the wrong namespace is not the reply.
        QVERIFY(reply.parse(envelope("s", ns("x", OnvifNs::media) + ns("y", OnvifNs::schema),
                                     "<x:GetSystemDateAndTimeResponse/>")));
        QVERIFY(!OnvifReplies::systemTime(reply, &utc));
    }

    void profilesSourcesAndUris()
    {
        SoapDocument reply;
        std::vector<OnvifReplies::MediaProfile> profiles;
        QVERIFY(reply.parse(envelope(
            "m", ns("m2", OnvifNs::media2) + ns("sc", OnvifNs::schema),
            "<m2:GetProfilesResponse>"
            "<m2:Profiles token=\"P1\"><m2:Configurations><m2:VideoSource token=\"C\">"
            "<sc:SourceToken>srcA</sc:SourceToken><sc:Bounds x=\"0\" y=\"0\" width=\"384\" "
            "height=\"288\"/></m2:VideoSource><m2:VideoEncoder token=\"E\"/></m2:Configurations>"
            "</m2:Profiles>"
            "<m2:Profiles token=\"P2\"><m2:Configurations><m2:VideoSource token=\"D\">"
            "<SourceToken xmlns=\"urn:other\">srcZ</SourceToken>"
            "</m2:VideoSource></m2:Configurations></m2:Profiles>"
            "</m2:GetProfilesResponse>")));
        QVERIFY(OnvifReplies::media2Profiles(reply, &profiles));
        QCOMPARE(tokensOf(profiles), (std::vector<std::string>{"P1>srcA+", "P2>-"}));
        QCOMPARE(profiles[0].source.width, 384);

        QVERIFY(reply.parse(envelope(
            "a", ns("b", OnvifNs::media) + ns("c", OnvifNs::schema),
            "<b:GetProfilesResponse><b:Profiles token=\"main\" fixed=\"true\"><c:Name>x</c:Name>"
            "<c:VideoSourceConfiguration token=\"v\"><c:SourceToken>srcB</c:SourceToken>"
            "</c:VideoSourceConfiguration><c:VideoEncoderConfiguration token=\"e\"/>"
            "</b:Profiles></b:GetProfilesResponse>")));
        QVERIFY(OnvifReplies::mediaProfiles(reply, &profiles));
        QCOMPARE(tokensOf(profiles), (std::vector<std::string>{"main>srcB+"}));

        std::vector<Source> sources;
        QVERIFY(reply.parse(
            envelope("a", ns("b", OnvifNs::media) + ns("c", OnvifNs::schema),
                     "<b:GetVideoSourcesResponse><b:VideoSources token=\"t1\"><c:Framerate>25"
                     "</c:Framerate><c:Resolution><c:Width>640</c:Width><c:Height>480</c:Height>"
                     "</c:Resolution></b:VideoSources><b:VideoSources token=\"t2\"/>"
                     "</b:GetVideoSourcesResponse>")));
        QVERIFY(OnvifReplies::videoSources(reply, &sources));
        QCOMPARE(int(sources.size()), 2);
        QCOMPARE(sources[0].token + "/" + sources[1].token, std::string("t1/t2"));
        QCOMPARE(sources[0].width * 1000 + sources[0].height, 640480);

        std::vector<std::string> thermal;
        QVERIFY(reply.parse(envelope(
            "a", ns("th", OnvifNs::thermal),
            "<th:GetConfigurationsResponse><th:Configurations token=\"t2\"><th:Configuration/>"
            "</th:Configurations></th:GetConfigurationsResponse>")));
        QVERIFY(OnvifReplies::thermalSources(reply, &thermal));
        QCOMPARE(thermal, std::vector<std::string>{"t2"});

        std::string uri;
        QVERIFY(reply.parse(envelope("a", ns("r", OnvifNs::media2),
                                     "<r:GetStreamUriResponse><r:Uri> rtsp://cam/x </r:Uri>"
                                     "</r:GetStreamUriResponse>")));
        QVERIFY(OnvifReplies::media2StreamUri(reply, &uri));
        QCOMPARE(uri, std::string("rtsp://cam/x"));
        QVERIFY(!OnvifReplies::mediaStreamUri(reply, &uri));
        QVERIFY(reply.parse(
            envelope("a", ns("r", OnvifNs::media) + ns("t", OnvifNs::schema),
                     "<r:GetStreamUriResponse><r:MediaUri><t:Uri>rtsp://cam/y</t:Uri></r:MediaUri>"
                     "</r:GetStreamUriResponse>")));
        QVERIFY(OnvifReplies::mediaStreamUri(reply, &uri));
        QCOMPARE(uri, std::string("rtsp://cam/y"));
    }

    void faultsAndEntities()
    {
        SoapDocument reply;
        // NotAuthorized is recognised by the namespace its prefix stands for.
        const auto fault = [](const std::string &subcodePrefix, const std::string &declaration) {
            return envelope("v", declaration,
                            "<v:Fault><v:Code><v:Value>v:Sender</v:Value><v:Subcode><v:Value>"
                            "v:Other</v:Value><v:Subcode><v:Value>" +
                                subcodePrefix +
                                ":NotAuthorized</v:Value></v:Subcode></v:Subcode></v:Code>"
                                "<v:Reason><v:Text xml:lang=\"en\">Sender not authorized"
                                "</v:Text></v:Reason></v:Fault>");
        };
        QVERIFY(reply.parse(fault("oops", ns("oops", OnvifNs::error))));
        QVERIFY(reply.isFault());
        QVERIFY(reply.notAuthorized());
        QCOMPARE(reply.faultReason(), std::string("Sender not authorized"));
        QVERIFY(reply.parse(fault("ter", ns("ter", "urn:not-onvif"))));
        QVERIFY(reply.isFault());
        QVERIFY(!reply.notAuthorized());
        // SOAP 1.1 as some cameras still answer.
        QVERIFY(reply.parse("<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                            "xmlns:e=\"http://www.onvif.org/ver10/error\"><S:Body><S:Fault>"
                            "<faultcode>e:NotAuthorized</faultcode><faultstring>no</faultstring>"
                            "</S:Fault></S:Body></S:Envelope>"));
        QVERIFY(reply.notAuthorized());
        // Not SOAP at all.
        QVERIFY(!reply.parse("<html><body>401</body></html>"));
        QVERIFY(!reply.parse("<s:Envelope xmlns:s=\"urn:x\"><s:Body><a/></s:Body></s:Envelope>"));
        QVERIFY(!reply.parse(std::string("<truncated")));

        // Entities are neither expanded nor fetched.
        const std::string entities =
            "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope [<!ENTITY in \"rtsp://evil/\">"
            "<!ENTITY out SYSTEM \"file:///etc/hostname\">]>" +
            envelope("s", ns("r", OnvifNs::media2),
                     "<r:GetStreamUriResponse><r:Uri>&in;&out;x</r:Uri></r:GetStreamUriResponse>")
                .substr(std::string("<?xml version=\"1.0\"?>").size());
        std::string uri;
        QVERIFY(reply.parse(entities));
        QVERIFY(OnvifReplies::media2StreamUri(reply, &uri));
        QCOMPARE(uri, std::string("x"));
    }

    void addressHygiene_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("used");
        QTest::addColumn<QString>("said"); // empty: used as it is
        QTest::newRow("as typed") << "10.0.0.5"
                                  << "rtsp://10.0.0.5:554/ch1"
                                  << "rtsp://10.0.0.5:554/ch1"
                                  << "";
        QTest::newRow("unspecified") << "10.0.0.5"
                                     << "rtsp://0.0.0.0:8554/channels/2"
                                     << "rtsp://10.0.0.5:8554/channels/2"
                                     << "host 0.0.0.0, not the 10.0.0.5";
        QTest::newRow("loopback") << "10.0.0.5"
                                  << "http://127.0.0.1/onvif/media"
                                  << "http://10.0.0.5/onvif/media"
                                  << "host 127.0.0.1, not";
        QTest::newRow("other interface") << "cam.example"
                                         << "http://192.168.7.2:80/onvif/x?y=1"
                                         << "http://cam.example:80/onvif/x?y=1"
                                         << "host 192.168.7.2, not the cam.example";
        QTest::newRow("doubled port") << "10.0.0.5"
                                      << "http://10.0.0.5:80:80/onvif/device_service"
                                      << "http://10.0.0.5:80/onvif/device_service"
                                      << "port given 2 times";
        QTest::newRow("credentials") << "10.0.0.5"
                                     << "rtsp://admin:hunter2@10.0.0.5/ch1"
                                     << "rtsp://10.0.0.5/ch1"
                                     << "credentials removed";
        QTest::newRow("IPv6") << "[fe80::1%25eth0]"
                              << "rtsp://[::]:554/a"
                              << "rtsp://[fe80::1%25eth0]:554/a"
                              << "host [::], not";
        QTest::newRow("case of a name") << "Cam.Example"
                                        << "rtsp://cam.example/a"
                                        << "rtsp://Cam.Example/a"
                                        << "";
    }

    void addressHygiene()
    {
        QFETCH(QString, login);
        QFETCH(QString, named);
        QFETCH(QString, used);
        QFETCH(QString, said);
        std::string cleaned;
        std::string change = "stale";
        QVERIFY(AddressHygiene(login.toStdString()).clean(named.toStdString(), &cleaned, &change));
        QCOMPARE(QString::fromStdString(cleaned), used);
        if (said.isEmpty()) {
            QCOMPARE(change, std::string());
        } else {
            QVERIFY2(QString::fromStdString(change).contains(said), change.c_str());
            QVERIFY2(QString::fromStdString(change).contains(used), change.c_str());
            QVERIFY2(change.find("hunter2") == std::string::npos, change.c_str());
        }
    }

    void addressesThatAreNone()
    {
        const AddressHygiene hygiene("10.0.0.5");
        std::string cleaned;
        std::string change;
        for (const char *bad : {"/onvif/media", "rtsp://", "rtsp://:554/x", "http://h:0/x",
                                "http://h:99999/x", "http://h:8o/x", "http://[::1/x"})
            QVERIFY2(!hygiene.clean(bad, &cleaned, &change), bad);
    }

    void sourceChoice_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QStringList>("thermal");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("one");
        QTest::addColumn<QString>("two");
        QTest::addColumn<bool>("problem");
        const QStringList pair{"k7", "q2"};
        QTest::newRow("thermal service, listed first") << pair << QStringList{"k7"} << ""
                                                       << "q2"
                                                       << "k7" << false;
        QTest::newRow("thermal service, listed second") << pair << QStringList{"q2"} << ""
                                                        << "k7"
                                                        << "q2" << false;
        QTest::newRow("service outranks profile") << pair << QStringList{"q2"} << "k7"
                                                  << "k7"
                                                  << "q2" << false;
        QTest::newRow("profile names it") << pair << QStringList{} << "k7"
                                          << "q2"
                                          << "k7" << false;
        QTest::newRow("neither: never by order") << pair << QStringList{} << ""
                                                 << ""
                                                 << "" << true;
        QTest::newRow("profile names no source") << pair << QStringList{} << "zz"
                                                 << ""
                                                 << "" << true;
        QTest::newRow("service names both") << pair << QStringList{"k7", "q2"} << ""
                                            << ""
                                            << "" << true;
        QTest::newRow("one source, nothing said") << QStringList{"k7"} << QStringList{} << ""
                                                  << "k7"
                                                  << "" << false;
        QTest::newRow("one source, thermal") << QStringList{"k7"} << QStringList{"k7"} << ""
                                             << ""
                                             << "k7" << false;
        QTest::newRow("three sources, one thermal")
            << QStringList{"a", "b", "c"} << QStringList{"b"} << ""
            << ""
            << "b" << true;
    }

    void sourceChoice()
    {
        QFETCH(QStringList, sources);
        QFETCH(QStringList, thermal);
        QFETCH(QString, configured);
        QFETCH(QString, one);
        QFETCH(QString, two);
        QFETCH(bool, problem);
        std::vector<Source> list;
        for (const QString &token : sources)
            list.push_back(Source{token.toStdString(), 384, 288});
        std::vector<std::string> named;
        for (const QString &token : thermal)
            named.push_back(token.toStdString());
        const SourceChoice choice(list, named, configured.toStdString());
        QCOMPARE(QString::fromStdString(choice.token(1)), one);
        QCOMPARE(QString::fromStdString(choice.token(2)), two);
        QCOMPARE(choice.token(3), std::string());
        const std::string said = choice.problem(one.isEmpty() ? 1 : 2);
        QCOMPARE(!said.empty(), problem);
        if (problem) {
            // One line that names every source's token.
            QVERIFY(said.find('\n') == std::string::npos);
            for (const QString &token : sources)
                QVERIFY2(said.find("\"" + token.toStdString() + "\"") != std::string::npos,
                         said.c_str());
        }
    }
};

QTEST_APPLESS_MAIN(TestOnvifSoap)
#include "tst_onvifsoap.moc"
