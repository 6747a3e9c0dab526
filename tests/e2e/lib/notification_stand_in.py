#!/usr/bin/python3
"""A desktop notification service for end-to-end tests: owns org.freedesktop.Notifications on the
session bus it is started on, writes each Notify call as one JSON line on standard output, and
acts as the player's click when it reads "click <id>" on standard input (ActionInvoked with the
notification's default action). With --markup it announces "body-markup", as most servers do, and
writes each body also as the plain text a markup reader would show."""
import json
import sys
from xml.etree import ElementTree

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"

state = {"next": 0, "bus": None}
MARKUP = "--markup" in sys.argv[1:]


def say(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def on_call(_bus, _sender, _path, _interface, method, parameters, invocation):
    if method == "GetCapabilities":
        capabilities = ["actions", "body"] + (["body-markup"] if MARKUP else [])
        invocation.return_value(GLib.Variant("(as)", (capabilities,)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "vomlar-tests", "1", "1.2")))
    elif method == "CloseNotification":
        invocation.return_value(None)
    elif method == "Notify":
        app_name, replaces, _icon, summary, body, actions, _hints, _timeout = parameters.unpack()
        if replaces:
            number = replaces
        else:
            state["next"] += 1
            number = state["next"]
        record = {"notify": number, "app": app_name, "summary": summary, "body": body, "actions": list(actions)}
        if MARKUP:
            # What a markup reader shows: the text of the markup, or None when it is not well formed.
            try:
                record["shown"] = "".join(ElementTree.fromstring("<b>" + body + "</b>").itertext())
            except ElementTree.ParseError:
                record["shown"] = None
        say(record)
        invocation.return_value(GLib.Variant("(u)", (number,)))


def on_line(channel, _condition):
    line = channel.readline()
    if not line:
        GLib.MainLoop().quit()
        sys.exit(0)
    words = line.split()
    if len(words) == 2 and words[0] == "click":
        state["bus"].emit_signal(None, PATH, NAME, "ActionInvoked", GLib.Variant("(us)", (int(words[1]), "default")))
        state["bus"].flush_sync(None)
        say({"clicked": int(words[1])})
    return True


def on_bus(bus, _name):
    state["bus"] = bus
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object(PATH, node.interfaces[0], on_call, None, None)


def on_name(_bus, _name):
    say({"ready": True})


def on_lost(_bus, _name):
    say({"lost": True})
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_line)
GLib.MainLoop().run()
