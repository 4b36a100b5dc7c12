/*
 * Builds the station's dark look and applies it to the whole application: a palette from the
 * theme's colour constants, the font, one application style sheet filled from the same constants,
 * and Russian texts for Qt's own widgets. applyToApplication installs these once per application
 * and uses a dynamic property as its marker. dialogHeading makes the label that the sheet styles
 * by object name.
 */
#include "ui/base/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>

namespace korvela::theme {

namespace {

QString hex(QRgb colour)
{
    // Gives "#rrggbb" text for the style sheet; any alpha in the constant is dropped.
    return QColor::fromRgb(colour).name();
}

// Qt's own texts (file dialog, standard buttons, line edit menus) in the
// station's language.
void loadQtTranslations()
{
    static bool loaded = false;
    // std::exchange sets the flag and returns its old value, so only the first call in the process
    // installs anything.
    if (std::exchange(loaded, true))
        return;
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    // The default locale also applies to QLocale objects created afterwards, so number formatting
    // follows it as well.
    QLocale::setDefault(russian);
    auto* translator = new QTranslator(qApp);
    // Looks for the qtbase file for the Russian locale in Qt's translations folder. If none loads,
    // the translator is deleted and Qt keeps its English texts.
    if (translator->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace

QPalette palette()
{
    const QColor background = QColor::fromRgb(kBackground);
    const QColor text = QColor::fromRgb(kText);
    QPalette result;
    result.setColor(QPalette::Window, background);
    result.setColor(QPalette::WindowText, text);
    result.setColor(QPalette::Base, QColor::fromRgb(kField));
    result.setColor(QPalette::AlternateBase, QColor::fromRgb(kSurface));
    result.setColor(QPalette::Text, text);
    result.setColor(QPalette::Button, QColor::fromRgb(kSurface));
    result.setColor(QPalette::ButtonText, text);
    result.setColor(QPalette::BrightText, QColor(Qt::white));
    result.setColor(QPalette::Highlight, QColor::fromRgb(kSeed));
    result.setColor(QPalette::HighlightedText, QColor::fromRgb(kOnSeed));
    result.setColor(QPalette::Link, QColor::fromRgb(kSeed));
    result.setColor(QPalette::ToolTipBase, QColor::fromRgb(kSurface));
    result.setColor(QPalette::ToolTipText, text);
    result.setColor(QPalette::PlaceholderText, QColor::fromRgb(kMutedText));
    result.setColor(QPalette::Light, QColor::fromRgb(kBorder));
    result.setColor(QPalette::Midlight, QColor::fromRgb(kBorder));
    result.setColor(QPalette::Mid, QColor::fromRgb(kSurface));
    // Dark is derived from the background rather than taken from a constant: darker(130) divides
    // its brightness by 1.3.
    result.setColor(QPalette::Dark, background.darker(130));
    result.setColor(QPalette::Shadow, QColor(Qt::black));
    // All three disabled text roles share one muted colour.
    for (const auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        result.setColor(QPalette::Disabled, role, QColor::fromRgb(kDisabledText));
    return result;
}

QFont font()
{
    QFont result = QApplication::font();
    const QString fallback = result.family();
    // The preferred family comes first, with the current default as fallback for glyphs it lacks.
    // Without that family, the application font is returned unchanged.
    if (QFontDatabase::families().contains(QStringLiteral("Inter")))
        result.setFamilies({QStringLiteral("Inter"), fallback});
    return result;
}

// arg() fills the placeholders in order: %1 background, %2 text, %3 surface, %4 border, %5 seed,
// %6 field, %7 disabled text, %8 text on seed. Focus rules give up one pixel of padding for the
// extra border pixel, so text does not move. Emphasised and segment buttons are matched through
// the dynamic properties that MessageDialog and segmentButton set.
QString styleSheet()
{
    // Colours of texts come from the palette wherever a rule does not set
    // them, so page widgets keep the colours their scenario gives them.
    return QStringLiteral(R"(
QDialog, QMessageBox, QFileDialog { background-color: %1; }
QLabel#dialogHeading { font-size: 17px; font-weight: 600; color: %2; padding-bottom: 4px; }
QPushButton { background-color: %3; color: %2; border: 1px solid %4; border-radius: 6px; padding: 7px 16px; min-height: 18px; }
QPushButton:hover { background-color: #24394B; }
QPushButton:pressed { background-color: #2A4358; }
QPushButton:focus { border: 2px solid %5; padding: 6px 15px; }
QPushButton:disabled { background-color: %6; color: %7; border: 1px solid #263B4D; padding: 7px 16px; }
QPushButton:flat { background-color: transparent; border: 1px solid transparent; color: #7FD3E2; }
QPushButton:flat:hover { background-color: %3; }
QPushButton:flat:focus { border: 2px solid %5; }
QPushButton:flat:disabled { color: %7; }
QPushButton[emphasised="true"] { background-color: %5; color: %8; border: 1px solid %5; font-weight: 600; }
QPushButton[emphasised="true"]:focus { border: 2px solid %2; }
QPushButton[emphasised="true"]:disabled { background-color: %6; color: %7; border: 1px solid #263B4D; }
QPushButton[segment="true"] { border-radius: 0; padding: 8px 20px; }
QPushButton[segment="true"]:checked { background-color: %5; color: %8; font-weight: 600; }
QPushButton[segment="true"]:checked:focus { border: 2px solid %2; }
QToolButton { color: %2; background-color: transparent; border: 1px solid transparent; border-radius: 8px; padding: 4px; }
QToolButton:hover { background-color: %3; }
QToolButton:checked { background-color: #244B58; }
QToolButton:focus { border: 2px solid %5; }
QLineEdit, QComboBox { background-color: %6; color: %2; border: 1px solid %4; border-radius: 6px; padding: 6px 8px; selection-background-color: %5; selection-color: %8; }
QLineEdit:focus, QComboBox:focus { border: 2px solid %5; padding: 5px 7px; }
QLineEdit:disabled, QComboBox:disabled { color: %7; }
QAbstractItemView { background-color: %6; color: %2; alternate-background-color: %3; border: 1px solid %4; selection-background-color: %5; selection-color: %8; }
QHeaderView::section { background-color: %3; color: %2; border: none; border-right: 1px solid %4; padding: 4px 8px; }
QMenu { background-color: %6; color: %2; border: 1px solid %4; padding: 4px; }
QMenu::item { padding: 6px 24px; }
QMenu::item:selected { background-color: %5; color: %8; }
QMenu::item:disabled { color: %7; }
QToolTip { background-color: #23394B; color: #FFFFFF; border: 1px solid %4; padding: 4px 8px; }
QProgressBar { background-color: %6; border: 1px solid %4; border-radius: 4px; min-height: 8px; max-height: 8px; }
QProgressBar::chunk { background-color: %5; border-radius: 3px; }
)")
        .arg(hex(kBackground), hex(kText), hex(kSurface), hex(kBorder), hex(kSeed), hex(kField), hex(kDisabledText),
             hex(kOnSeed));
}

void applyToApplication()
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Without a QApplication, as in a console process, there are no widgets to style, so nothing
    // is applied.
    if (!application)
        return;
    // Translations load before the marker check, but their own static flag still limits them to
    // one install.
    loadQtTranslations();
    // The property marks the application as themed, so a second call leaves its style, palette,
    // font and sheet as they are.
    if (application->property("korvelaTheme").toBool())
        return;
    application->setProperty("korvelaTheme", true);
    // Fusion draws every control from the palette, so nothing of a light
    // platform theme shows through.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(palette());
    QApplication::setFont(font());
    // The sheet is set last, after style, palette and font; its rules take precedence for the
    // widgets they name.
    application->setStyleSheet(styleSheet());
}

QLabel* dialogHeading(const QString& title)
{
    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("dialogHeading"));
    // Plain text stops a title containing markup characters from being read as markup, and the
    // object name ties the label to the dialogHeading rule.
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    return heading;
}

} // namespace korvela::theme
