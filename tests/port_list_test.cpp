// The port list: what the enumeration gives, and what the chooser shows of each port so that
// the user can tell the board's adapter from the others.

#include "serial/port_enumeration.h"
#include "support/modal.h"
#include "ui/application.h"
#include "ui/main_window/main_window.h"
#include "ui/port_chooser/port_chooser.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Follows what is known of a serial port from its listing to the chooser's tooltips, and checks
// how gaps are filled from the kernel's device tree and how an adapter is found again under a new
// name. Hand-made SerialPortRecord values are installed as the port list before the windows or
// ListSerialPorts() ask for it. The records and tooltips defined at the top are shared by several
// tables, so changing one changes what those tables expect. The kernel tests build their tree in
// temporary folders and pass its root to DescribeFromKernel, leaving the machine's own devices out
// of it.
Q_DECLARE_METATYPE(SerialPortRecord)

namespace {

// Builds a record in which whatever is not given stays unknown. The two USB numbers are optional
// instead of defaulting to zero, because 0x0000 is a number the tooltip shows, as the row "numbers
// padded to four digits" checks.
SerialPortRecord port(const QString &name, const QString &description = {},
                      const QString &manufacturer = {}, const QString &serialNumber = {},
                      std::optional<quint16> vendorId = {}, std::optional<quint16> productId = {})
{
    return SerialPortRecord{name, description, manufacturer, serialNumber, vendorId, productId};
}

const SerialPortRecord ftdi = port("COM3", "FT232R USB UART", "FTDI", "A50285BI", 0x0403, 0x6001);
// One line for each known field, in this fixed order, with no line break after the last. The
// numbers appear in hexadecimal without a prefix: 0x0403 becomes "0403".
const QString ftdiTip =
    QString::fromUtf8("Descrição: FT232R USB UART\nFabricante: FTDI\nNúmero de série: A50285BI\n"
                      "Fabricante USB (VID): 0403\nProduto USB (PID): 6001");
// Has neither manufacturer nor serial number, and its tooltip leaves those lines out instead of
// showing them empty.
const SerialPortRecord ch340 = port("COM4", "USB Serial", {}, {}, 0x1a86, 0x7523);
const QString ch340Tip =
    QString::fromUtf8("Descrição: USB Serial\nFabricante USB (VID): 1a86\nProduto USB (PID): 7523");
const SerialPortRecord bare = port("COM1");
const QString bareTip = QString::fromUtf8("Porta serial sem descrição");

#ifndef Q_OS_WIN
// A kernel's device tree in small: `links` gives each tty's device, relative to the tree;
// `attributes` the files of the USB devices, "folder/name" = first line.
bool makeTree(const QString &root, const QMap<QString, QString> &links,
              const QMap<QString, QString> &attributes)
{
    for (auto a = attributes.begin(); a != attributes.end(); ++a) {
        const QString path = root + "/" + a.key();
        QFile file(path);
        // The key holds folders as well as the file name, so the folders are made first. mkpath
        // also succeeds when they exist already, which lets several attributes share one device
        // folder.
        if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly))
            return false;
        // The kernel ends its attribute files with a line break too, so the reader has to drop it
        // for the compared strings to match.
        file.write(a.value().toUtf8() + "\n");
    }
    for (auto l = links.begin(); l != links.end(); ++l) {
        const QString tty = root + "/class/tty/" + l.key();
        // A relative target is placed inside the tree, while an absolute one is used as it is;
        // that is how a link can be made to lead outside.
        const QString target = l.value().startsWith('/') ? l.value() : root + "/" + l.value();
        // The target folder is created before the link, so "device" leads to something that
        // exists, even for a device without attributes.
        if (!QDir().mkpath(tty) || !QDir().mkpath(target) || !QFile::link(target, tty + "/device"))
            return false;
    }
    return true;
}

// The folder of the USB device itself, which holds the attributes. The links in the tables point
// to its interface "1-1:1.0" or to a port below that, so a reader has to climb to get here.
const QString usbDevice = "devices/pci0000:00/0000:00:03.0/usb1/1-1";
// The two numbers are hexadecimal text without a prefix: "6001" must be read as 0x6001, not as the
// decimal 6001.
const QMap<QString, QString> qemuAdapter{
    {usbDevice + "/idVendor", "0403"},           {usbDevice + "/idProduct", "6001"},
    {usbDevice + "/manufacturer", "QEMU"},       {usbDevice + "/product", "QEMU USB SERIAL"},
    {usbDevice + "/serial", "1-0000:00:03.0-1"},
};
#endif

}  // namespace

class PortListTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each row, also when a failed check has left the test early, so the
    // windows of one row are gone before the next creates its own.
    void cleanup()
    {
        DestroyWindows();
        SetPortListerForTests({});
    }

    void toolTip_data()
    {
        QTest::addColumn<SerialPortRecord>("record");
        QTest::addColumn<QString>("tip");
        QTest::newRow("everything known") << ftdi << ftdiTip;
        QTest::newRow("description and USB numbers") << ch340 << ch340Tip;
        QTest::newRow("nothing known") << bare << bareTip;
        QTest::newRow("manufacturer and serial number only")
            << port("COM4", {}, "Prolific", "0001")
            << QString::fromUtf8("Fabricante: Prolific\nNúmero de série: 0001");
        QTest::newRow("numbers padded to four digits")
            << port("COM5", {}, {}, {}, 0x0000, 0x00af)
            << QString::fromUtf8("Fabricante USB (VID): 0000\nProduto USB (PID): 00af");
        // Each number is shown on its own account: a missing vendor does not hide the product.
        QTest::newRow("product number alone")
            << port("COM5", {}, {}, {}, {}, 0xffff) << QString::fromUtf8("Produto USB (PID): ffff");
    }
    void toolTip()
    {
        QFETCH(SerialPortRecord, record);
        QFETCH(QString, tip);
        QCOMPARE(PortToolTip(record), tip);
    }

    // The chooser lists the names as before, in the same order with nothing selected, and each
    // item carries what is known of its port.
    void chooserItemsTellWhichPortIsWhich_data()
    {
        QTest::addColumn<QList<SerialPortRecord>>("records");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("tips");  // empty: the item has no tooltip
        QTest::newRow("full, partial and no information")
            << QList<SerialPortRecord>{bare, ftdi, ch340} << QStringList{"COM1", "COM3", "COM4"}
            << QStringList{bareTip, ftdiTip, ch340Tip};
        // Three records give four items: quotes stay in the item text, and the comma in "odd,name"
        // cuts that name in two. Neither half names a port, so both go without a tooltip. COM3 is
        // the fourth item but the third record, so pairing items with records by position would
        // give it the wrong tooltip.
        QTest::newRow("quoted name and a name holding a comma")
            << QList<SerialPortRecord>{port("My Port", "Bluetooth"), port("odd,name"), ftdi}
            << QStringList{"\"My Port\"", "\"odd", "name\"", "COM3"}
            << QStringList{QString::fromUtf8("Descrição: Bluetooth"), "", "", ftdiTip};
    }
    void chooserItemsTellWhichPortIsWhich()
    {
        QFETCH(QList<SerialPortRecord>, records);
        QFETCH(QStringList, items);
        QFETCH(QStringList, tips);
        // The lister holds its own copy of the records, so it does not depend on this function's
        // variables whenever it is called.
        SetPortRecordListerForTests([records] { return records; });
        CreateWindows();
        frmPrincipal->show();

        QStringList shownItems, shownTips;
        // Starts at 0, not -1, so that the check for "nothing selected" below fails if the handler
        // never reached the chooser.
        int selected = 0;
        ModalAnswerer answers;
        // Set up before the click further down, because that click opens the chooser as a modal
        // window and the handler has to be waiting for it.
        answers.handleNext([&](QWidget *modal) {
            auto *chooser = qobject_cast<TForm1 *>(modal);
            if (!chooser)
                return;
            // Read first, since the loop over the accessible texts below changes the current item.
            selected = chooser->portas->currentIndex();
            for (int i = 0; i < chooser->portas->count(); ++i) {
                shownItems << chooser->portas->itemText(i);
                shownTips << chooser->portas->itemData(i, Qt::ToolTipRole).toString();
            }
            // A screen reader hears the list by its caption, the current port as its text and
            // the port's adapter as its description (Qt passes no item tooltip on).
            QAccessibleInterface *list = QAccessible::queryAccessibleInterface(chooser->portas);
            QCOMPARE(list->text(QAccessible::Name), QString("Selecione a Porta da Placa"));
            // Selects each item in turn, the halves of a split name included: each one enables
            // "OK" and is read out as the current text.
            for (int i = 0; i < chooser->portas->count(); ++i) {
                chooser->portas->setCurrentIndex(i);
                QVERIFY(chooser->Button1->isEnabled());
                QCOMPARE(list->textInterface()->text(0, -1), chooser->portas->itemText(i));
                const QString tip = chooser->portas->itemData(i, Qt::ToolTipRole).toString();
                // For an item without a tooltip the test leaves open what the description says.
                if (!tip.isEmpty())
                    QCOMPARE(list->text(QAccessible::Description), tip);
            }
            // Undoes the loop's last selection, so that closing the chooser is tested with no port
            // chosen.
            chooser->portas->setCurrentIndex(-1);
            // Nothing chosen: "OK" waits for a port, and closing the chooser opens nothing.
            QVERIFY(!chooser->Button1->isEnabled());
            chooser->close();
        });
        frmPrincipal->Button1->click();
        QVERIFY(answers.waitAllAnswered());
        // No other modal window, such as an error message, may have come up along the way.
        QCOMPARE(answers.unexpected, QStringList());
        QCOMPARE(shownItems, items);
        QCOMPARE(selected, -1);
        QCOMPARE(shownTips, tips);
        QVERIFY(!frmPrincipal->LazSerial1->Active());
    }

#ifndef Q_OS_WIN
    // Without a running udev the kernel's tree is all there is to describe an adapter.
    void descriptionFromTheKernel_data()
    {
        QTest::addColumn<SerialPortRecord>("given");
        // A flat pair: the tty's name at 0 and the target of its "device" link at 1.
        QTest::addColumn<QStringList>("links");  // tty, its device
        QTest::addColumn<QStringList>("left");   // attributes of the adapter removed
        QTest::addColumn<SerialPortRecord>("expected");
        const SerialPortRecord qemu =
            port("/dev/ttyUSB0", "QEMU USB SERIAL", "QEMU", "1-0000:00:03.0-1", 0x0403, 0x6001);
        // The link ends two levels below the USB device, whereas the modem row that follows ends
        // one level below it, so the climb cannot count on a fixed depth.
        QTest::newRow("usbserial port below the interface")
            << port("/dev/ttyUSB0") << QStringList{"ttyUSB0", usbDevice + "/1-1:1.0/ttyUSB0"}
            << QStringList{} << qemu;
        QTest::newRow("modem interface itself")
            << port("/dev/ttyACM0") << QStringList{"ttyACM0", usbDevice + "/1-1:1.0"}
            << QStringList{}
            << port("/dev/ttyACM0", "QEMU USB SERIAL", "QEMU", "1-0000:00:03.0-1", 0x0403, 0x6001);
        // The record already says product 0x6015 where the tree says 6001. What is given wins, and
        // the tree fills just the empty manufacturer and serial number.
        QTest::newRow("what udev said stays")
            << port("/dev/ttyUSB0", "FT232R USB UART", {}, {}, 0x0403, 0x6015)
            << QStringList{"ttyUSB0", usbDevice + "/1-1:1.0/ttyUSB0"} << QStringList{}
            << port("/dev/ttyUSB0", "FT232R USB UART", "QEMU", "1-0000:00:03.0-1", 0x0403, 0x6015);
        // The text attributes are missing here, which must not keep the two USB numbers from being
        // filled in.
        QTest::newRow("adapter without strings")
            << port("/dev/ttyUSB0") << QStringList{"ttyUSB0", usbDevice + "/1-1:1.0/ttyUSB0"}
            << QStringList{"manufacturer", "product", "serial"}
            << port("/dev/ttyUSB0", {}, {}, {}, 0x0403, 0x6001);
        QTest::newRow("UART") << port("/dev/ttyS0")
                              << QStringList{"ttyS0", "devices/platform/serial8250/tty/ttyS0"}
                              << QStringList{} << port("/dev/ttyS0");
        // The tree describes ttyUSB0 alone, and ttyUSB1 must not borrow that description.
        QTest::newRow("port the kernel does not list")
            << port("/dev/ttyUSB1") << QStringList{"ttyUSB0", usbDevice + "/1-1:1.0/ttyUSB0"}
            << QStringList{} << port("/dev/ttyUSB1");
        // The test replaces "%outside" with the path of a second temporary folder. That folder has
        // an idVendor two levels above the link's target, so a climb not confined to the tree
        // would report 0x1a86.
        QTest::newRow("device outside the tree")
            << port("/dev/ttyUSB0") << QStringList{"ttyUSB0", "%outside/1-1:1.0/ttyUSB0"}
            << QStringList{} << port("/dev/ttyUSB0");
        // The tree does list a ttyUSB0, yet a name without the /dev/ folder is left undescribed.
        QTest::newRow("name outside /dev")
            << port("ttyUSB0") << QStringList{"ttyUSB0", usbDevice + "/1-1:1.0/ttyUSB0"}
            << QStringList{} << port("ttyUSB0");
    }
    void descriptionFromTheKernel()
    {
        QFETCH(SerialPortRecord, given);
        QFETCH(QStringList, links);
        QFETCH(QStringList, left);
        QFETCH(SerialPortRecord, expected);
        QTemporaryDir sys;
        QVERIFY(sys.isValid());
        // A copy, because the row may remove attributes while the shared map stays whole for the
        // next one.
        QMap<QString, QString> attributes = qemuAdapter;
        for (const QString &name : left)
            attributes.remove(usbDevice + "/" + name);
        // An adapter of another tree, which a link may point to, is none of this one's.
        QTemporaryDir outside;
        QVERIFY(makeTree(outside.path(), {}, {{"idVendor", "1a86"}}));
        // The result starts with "/", so makeTree links to it unchanged. Rows without the mark
        // keep their relative path.
        const QString device = QString(links.at(1)).replace("%outside", outside.path());
        QVERIFY(makeTree(sys.path(), {{links.at(0), device}}, attributes));

        SerialPortRecord record = given;
        DescribeFromKernel(record, sys.path());
        // DescribeFromKernel changes the record in place. Comparing field by field makes a failure
        // name the field that differs.
        QCOMPARE(record.description, expected.description);
        QCOMPARE(record.manufacturer, expected.manufacturer);
        QCOMPARE(record.serialNumber, expected.serialNumber);
        QCOMPARE(record.vendorId, expected.vendorId);
        QCOMPARE(record.productId, expected.productId);
    }
#endif

    void enumerationTextComesFromTheRecords()
    {
        SetPortRecordListerForTests([] {
            return QList<SerialPortRecord>{ftdi, port("odd,name", "x"), port("COM7")};
        });
        // A name holding a comma is put in quotes, so that its comma can be told from those
        // between names.
        QCOMPARE(JoinPortNames(PortNames(ListSerialPorts())), QString("COM3,\"odd,name\",COM7"));

        // A list of bare names still serves, with nothing known of the ports.
        SetPortListerForTests([] { return QStringList{"COM7", "COM9"}; });
        // The lister of bare names, installed last, has taken over from the lister of records
        // above.
        QCOMPARE(JoinPortNames(PortNames(ListSerialPorts())), QString("COM7,COM9"));
        const QList<SerialPortRecord> listed = ListSerialPorts();
        QCOMPARE(PortNames(listed), QStringList({"COM7", "COM9"}));
        QCOMPARE(PortToolTip(listed.at(1)), bareTip);
    }

    // An adapter is known again by its serial number with its USB numbers, under whatever name
    // it is listed now; a port opened by a link to its device (udev's by-id names) is the
    // device's. No serial number, or a name that is not listed: nothing to know it by.
    void adapterKnownAgain_data()
    {
        QTest::addColumn<QString>("opened");  // "link" for the link to /dev/ttyUSB0
        QTest::addColumn<QList<SerialPortRecord>>("before");
        QTest::addColumn<QList<SerialPortRecord>>("after");
        QTest::addColumn<QString>("found");
        // Hides the file-level record of the same name within this function. The variants below
        // are copies changed in a field or two, so each row shows which difference decides.
        const SerialPortRecord ftdi{"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A9XK1", 0x0403,
                                    0x6001};
        SerialPortRecord renamed = ftdi;
        renamed.name = "/dev/ttyUSB1";
        SerialPortRecord otherSerial = renamed;
        otherSerial.serialNumber = "B7QQ2";
        SerialPortRecord otherMaker = renamed;
        otherMaker.vendorId = 0x10c4;
        SerialPortRecord noSerial = ftdi;
        noSerial.serialNumber.clear();
        const SerialPortRecord uart{"/dev/ttyS1", {}, {}, {}, {}, {}};
        using Ports = QList<SerialPortRecord>;
        // The two lists have opposite orders, so a match by position would find the UART instead.
        QTest::newRow("same name")
            << "/dev/ttyUSB0" << Ports{uart, ftdi} << Ports{ftdi, uart} << "/dev/ttyUSB0";
        QTest::newRow("another name")
            << "/dev/ttyUSB0" << Ports{ftdi} << Ports{uart, renamed} << "/dev/ttyUSB1";
        QTest::newRow("opened by a link")
            << "link" << Ports{ftdi} << Ports{renamed} << "/dev/ttyUSB1";
        QTest::newRow("another serial number")
            << "/dev/ttyUSB0" << Ports{ftdi} << Ports{otherSerial} << "";
        // The serial number is the same and just the vendor differs, which is enough to make it
        // another adapter.
        QTest::newRow("another maker, same number")
            << "/dev/ttyUSB0" << Ports{ftdi} << Ports{otherMaker} << "";
        // Name, USB numbers and list are unchanged, and still nothing is found: without a serial
        // number the same name is no proof of the same adapter.
        QTest::newRow("no serial number")
            << "/dev/ttyUSB0" << Ports{noSerial} << Ports{noSerial} << "";
        // The adapter was absent from the list when the port was opened, so its later appearance
        // under that name does not count.
        QTest::newRow("not listed when opened")
            << "/dev/ttyUSB0" << Ports{uart} << Ports{ftdi} << "";
    }
    void adapterKnownAgain()
    {
        QFETCH(QString, opened);
        QFETCH(QList<SerialPortRecord>, before);
        QFETCH(QList<SerialPortRecord>, after);
        QFETCH(QString, found);
        QTemporaryDir links;
        if (opened == "link") {
#ifdef Q_OS_WIN
            QSKIP("Windows names a port by its COM name alone, never through a link");
#endif
            // A link to a device that exists on every system: the records name it here.
            opened = links.filePath("usb-FTDI_FT232R_USB_UART_A9XK1-if00-port0");
            QVERIFY(QFile::link("/dev/null", opened));
            // The fetched list is this function's own copy and may be changed. The adapter has to
            // be the first record of a row that uses "link". IdentifyAdapter now gets a path that
            // no record bears and must follow it to "/dev/null".
            before[0].name = "/dev/null";
        }
        // The identity is taken from the list at opening time and looked up in the later one. An
        // adapter that cannot be identified or found again gives an empty name.
        QCOMPARE(FindAdapter(IdentifyAdapter(opened, before), after), found);
    }
};

// The chooser test shows real widgets, so this program needs the full application object that
// QTEST_MAIN creates. The moc file is included below because the test class is declared in a
// source file, not in a header.
QTEST_MAIN(PortListTest)
#include "port_list_test.moc"
