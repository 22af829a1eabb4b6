#pragma once

#include <QProxyStyle>

// The tool's style over a base style (Fusion, which the window's layout was drawn for), with the
// access keys of menus and buttons underlined only while Alt is held or a menu is being used
// from the keyboard, as Windows draws them: the captions look as they are written, and the
// letters show when the user reaches for them.
class AccessKeyStyle : public QProxyStyle {
    Q_OBJECT
public:
    // The style named so (QStyleFactory) underneath.
    explicit AccessKeyStyle(const QString &baseKey);

    int styleHint(StyleHint hint, const QStyleOption *option = nullptr,
                  const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
    // A group box's caption 2 pixels right of where Fusion puts it: where the layout has it.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget = nullptr) const override;

    void polish(QApplication *application) override;
    void unpolish(QApplication *application) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_altDown = false;
};
