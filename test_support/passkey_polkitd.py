'''polkitd as the passkeys' tests need it: python3-dbusmock's polkitd
template, with CheckAuthorization answering the way the real authority does
for an action whose policy is auth_self. Asked without interaction it
answers "challenge"; asked with interaction it plays what the user did in
the agent's dialog, set with SetVerification(mode):

  verified   the user authenticated                 (True, False, {})
  refused    the user failed to authenticate        (False, False, {})
  dismissed  the user closed the dialog             (False, False, {"polkit.dismissed": "true"})
  no-agent   no agent could ask anyone              (False, True, {})
  granted    a rule allows it without asking, both calls answer (True, False, {})
  hold       the interactive answer waits for Release(mode)

Calls() lists every CheckAuthorization as JSON: action, flags, subject,
details.
'''

import json

import dbus

from dbusmock import MOCK_IFACE
from dbusmock.templates import polkitd
# The template's own mock methods, served beside ours.
from dbusmock.templates.polkitd import AllowUnknown, RegisterAuthenticationAgent, SetAllowed  # noqa: F401

BUS_NAME = polkitd.BUS_NAME
MAIN_OBJ = polkitd.MAIN_OBJ
MAIN_IFACE = polkitd.MAIN_IFACE
SYSTEM_BUS = True

ANSWERS = {
    'verified': (True, False, {}),
    'refused': (False, False, {}),
    'dismissed': (False, False, {'polkit.dismissed': 'true'}),
    'no-agent': (False, True, {}),
    'granted': (True, False, {}),
}


def load(mock, parameters):
    polkitd.load(mock, parameters)
    mock.verification = parameters.get('mode', 'verified')
    mock.held = []
    mock.calls = []


@dbus.service.method(MAIN_IFACE, in_signature='(sa{sv})sa{ss}us', out_signature='(bba{ss})',
                     async_callbacks=('ok_cb', '_err_cb'))
def CheckAuthorization(self, subject, action_id, details, flags, _cancellation_id, ok_cb, _err_cb):
    self.calls.append({
        'action': str(action_id),
        'flags': int(flags),
        'subject': {'kind': str(subject[0]), **{str(k): int(v) for k, v in subject[1].items()}},
        'details': {str(k): str(v) for k, v in details.items()},
    })
    mode = self.verification
    if action_id not in self.allowed and not self.allow_unknown:
        ok_cb((False, False, {}))
    elif mode == 'granted':
        ok_cb(ANSWERS['granted'])
    elif not flags & 1:
        ok_cb((False, True, {}))
    elif mode == 'hold':
        self.held.append(ok_cb)
    else:
        ok_cb(ANSWERS[mode])


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetVerification(self, mode):
    '''What the user does in the dialog from now on'''
    self.verification = str(mode)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='u')
def Release(self, mode):
    '''Answers the held calls as `mode`; how many there were'''
    held, self.held = self.held, []
    for ok_cb in held:
        ok_cb(ANSWERS[str(mode)])
    return len(held)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def Held(self):
    '''How many answers are held'''
    return len(self.held)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def Calls(self):
    '''Every CheckAuthorization so far, as JSON'''
    return json.dumps(self.calls)
