#!/usr/bin/python3
# A plain Qt 5 top-level widget for the click tests (not a QMainWindow, so
# its accessible is a "filler", not a frame): a push button in it. Prints
# "window <id>", then "widget press <x> <y> <width> <height>" in root
# coordinates, then "ready", and runs until killed.
#
#   qt_test_window.py [TITLE]
#
# Without TITLE the widget has no title of its own.
import sys

from PyQt5.QtCore import QTimer
from PyQt5.QtWidgets import QApplication, QPushButton, QWidget

app = QApplication(sys.argv[:1])
widget = QWidget()
if len(sys.argv) > 1:
    widget.setWindowTitle(sys.argv[1])
widget.setGeometry(100, 100, 400, 300)
button = QPushButton("Press", widget)
button.setGeometry(20, 20, 120, 40)
widget.show()


def report():
    origin = button.mapToGlobal(button.rect().topLeft())
    print(f"window {int(widget.winId()):#x}")
    print(f"widget press {origin.x()} {origin.y()} {button.width()} {button.height()}")
    print("ready", flush=True)


# Drawn and registered on the accessibility bus by then.
QTimer.singleShot(1000, report)
app.exec_()
