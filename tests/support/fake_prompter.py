#!/usr/bin/python3
"""The desktop's system prompter for gnome-keyring, on the session bus the tests set up.

Owns org.gnome.keyring.SystemPrompter, which gnome-keyring-daemon asks to show its
prompts ("Unlock keyring", "Choose password for new keyring"), and speaks the prompter's
side of that conversation. Every prompt it is asked to show is printed as one JSON line
on standard output; "ready" comes first, once the name is owned.

  fake_prompter.py cancel    the user cancels every prompt at once
  fake_prompter.py ignore    the user leaves every prompt open and never answers
"""

import json
import sys

from gi.repository import Gio, GLib

NAME = "org.gnome.keyring.SystemPrompter"
PATH = "/org/gnome/keyring/Prompter"
CALLBACK = "org.gnome.keyring.internal.Prompter.Callback"
XML = """
<node>
  <interface name="org.gnome.keyring.internal.Prompter">
    <method name="BeginPrompting">
      <arg type="o" name="callback" direction="in"/>
    </method>
    <method name="PerformPrompt">
      <arg type="o" name="callback" direction="in"/>
      <arg type="s" name="type" direction="in"/>
      <arg type="a{sv}" name="properties" direction="in"/>
      <arg type="s" name="exchange" direction="in"/>
    </method>
    <method name="StopPrompting">
      <arg type="o" name="callback" direction="in"/>
    </method>
  </interface>
</node>
"""


def emit(record):
    print(json.dumps(record), flush=True)


class Prompter:
    def __init__(self, answer):
        self.answer = answer
        self.connection = None

    def tell(self, sender, callback, method, args):
        self.connection.call(sender, callback, CALLBACK, method, args, None,
                             Gio.DBusCallFlags.NO_AUTO_START, -1, None, None, None)

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "BeginPrompting":
            (callback,) = params.unpack()
            invocation.return_value(GLib.Variant("()", ()))
            # Ready for the first prompt; this prompter offers no secret exchange.
            self.tell(sender, callback, "PromptReady", GLib.Variant("(sa{sv}s)", ("", {}, "")))
        elif method == "PerformPrompt":
            callback, kind, properties, _ = params.unpack()
            emit({"prompt": kind, "message": properties.get("message", ""),
                  "password_new": bool(properties.get("password-new", False))})
            invocation.return_value(GLib.Variant("()", ()))
            if self.answer == "cancel":
                self.tell(sender, callback, "PromptReady", GLib.Variant("(sa{sv}s)", ("no", {}, "")))
        elif method == "StopPrompting":
            (callback,) = params.unpack()
            invocation.return_value(GLib.Variant("()", ()))
            self.tell(sender, callback, "PromptDone", None)
            emit({"stopped": True})

    def on_bus(self, connection, name):
        self.connection = connection
        info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
        connection.register_object(PATH, info, self.on_call, None, None)

    def on_name(self, connection, name):
        emit({"ready": True})


def main():
    answer = sys.argv[1] if len(sys.argv) > 1 else "cancel"
    if answer not in ("cancel", "ignore"):
        sys.exit(f"usage: {sys.argv[0]} cancel|ignore")
    prompter = Prompter(answer)
    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE,
                     prompter.on_bus, prompter.on_name, lambda *_: sys.exit("lost the prompter's name"))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
