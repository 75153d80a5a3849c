/*
 * Only passes the parent on to QWidget and adds no children, state or behavior.
 */
#include "CHttpUpdateCheckerWidget.h"

CHttpUpdateCheckerWidget::CHttpUpdateCheckerWidget(QWidget* parent) : QWidget(parent) {}

CHttpUpdateCheckerWidget::~CHttpUpdateCheckerWidget() = default;
