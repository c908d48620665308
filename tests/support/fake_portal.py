#!/usr/bin/python3
"""A desktop portal offering only global shortcuts, on the session bus the tests set up.

Owns org.freedesktop.portal.Desktop and answers CreateSession and BindShortcuts the way a
desktop does, through Response signals on request objects. Every call it gets is printed
as one JSON line on standard output; "ready" comes first, once the name is owned.

The tests steer it through com.tarnbridge.quom.FakePortal on the same object:
  Press(s id)             emits Activated and then Deactivated for the newest session
  SetBindResponse(u code) how later BindShortcuts calls answer (0 bound, 1 cancelled, 2 refused)
  SetSessionSilent(b)     whether later CreateSession calls get no Response at all (a hung portal)
  EndSession()            ends the newest session as a restarting portal does (Closed signal)
"""

import json
import sys

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/portal/desktop"
XML = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="com.tarnbridge.quom.FakePortal">
    <method name="Press"><arg type="s" name="id" direction="in"/></method>
    <method name="SetBindResponse"><arg type="u" name="code" direction="in"/></method>
    <method name="SetSessionSilent"><arg type="b" name="silent" direction="in"/></method>
    <method name="EndSession"/>
  </interface>
</node>
"""
SESSION_XML = """
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>
"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
node = Gio.DBusNodeInfo.new_for_xml(XML)
session_node = Gio.DBusNodeInfo.new_for_xml(SESSION_XML)
state = {"bind_response": 0, "session_silent": False, "sessions": {}, "newest": None}


def report(record):
    print(json.dumps(record), flush=True)


def request_path(sender, options):
    return "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), options["handle_token"])


def respond(path, code, results):
    def send():
        bus.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                        GLib.Variant("(ua{sv})", (code, results)))
        return False
    GLib.idle_add(send)


def on_session_call(connection, sender, path, interface, method, parameters, invocation):
    report({"call": "Close", "session": path})
    registration = state["sessions"].pop(path, None)
    if registration is not None:
        connection.unregister_object(registration)
    invocation.return_value(None)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "CreateSession":
        options = parameters.unpack()[0]
        handle = request_path(sender, options)
        session = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), options["session_handle_token"])
        state["sessions"][session] = connection.register_object(
            session, session_node.interfaces[0], on_session_call, None, None)
        state["newest"] = session
        report({"call": "CreateSession", "session": session})
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        if not state["session_silent"]:
            respond(handle, 0, {"session_handle": GLib.Variant("s", session)})
    elif method == "BindShortcuts":
        session, shortcuts, _parent, options = parameters.unpack()
        handle = request_path(sender, options)
        report({"call": "BindShortcuts", "session": session, "shortcuts": shortcuts})
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        code = state["bind_response"]
        bound = [(name, {"description": GLib.Variant("s", props.get("description", "")),
                         "trigger_description": GLib.Variant("s", props.get("preferred_trigger", ""))})
                 for name, props in shortcuts] if code == 0 else []
        respond(handle, code, {"shortcuts": GLib.Variant("a(sa{sv})", bound)} if code == 0 else {})
    elif method == "Press":
        (name,) = parameters.unpack()
        for signal in ("Activated", "Deactivated"):
            connection.emit_signal(None, PATH, "org.freedesktop.portal.GlobalShortcuts", signal,
                                   GLib.Variant("(osta{sv})", (state["newest"] or "/", name, 0, {})))
        invocation.return_value(None)
    elif method == "EndSession":
        session = state["newest"]
        registration = state["sessions"].pop(session, None)
        if registration is not None:
            connection.unregister_object(registration)
        report({"call": "EndSession", "session": session})
        connection.emit_signal(None, session, "org.freedesktop.portal.Session", "Closed",
                               GLib.Variant("(a{sv})", ({},)))
        invocation.return_value(None)
    elif method == "SetBindResponse":
        (state["bind_response"],) = parameters.unpack()
        invocation.return_value(None)
    elif method == "SetSessionSilent":
        (state["session_silent"],) = parameters.unpack()
        invocation.return_value(None)


def on_property(connection, sender, path, interface, name):
    return GLib.Variant("u", 1)


for info in node.interfaces:
    bus.register_object(PATH, info, on_call, on_property, None)


def on_acquired(*_):
    print("ready", flush=True)


def on_lost(*_):
    print("fake_portal: cannot own org.freedesktop.portal.Desktop", file=sys.stderr, flush=True)
    sys.exit(1)


Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.ALLOW_REPLACEMENT | Gio.BusNameOwnerFlags.REPLACE,
                               on_acquired, on_lost)
GLib.MainLoop().run()
