#pragma once

#include <QWidget>

// Placeholder for an update checker; it has no contents of its own.
class CHttpUpdateCheckerWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CHttpUpdateCheckerWidget(QWidget* parent = nullptr);
    ~CHttpUpdateCheckerWidget() override;
};
