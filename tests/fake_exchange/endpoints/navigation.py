"""The exchange's navigation menu document and its list of event types (sports).

  GET  /exchange/betting/rest/v1/en/navigation/menu.json
       The whole menu as one JSON tree: the top GROUP "ROOT" (id 0), then event
       types, groups, events, races and markets nested through "children" arrays,
       with the members the exchange sends ("id", "name", "type", "countryCode",
       "venue", "startTime", "raceNumber", "exchangeId", "marketStartTime",
       "marketType", "numberOfWinners"). Soccer, tennis, horse racing and
       greyhound racing, plus golf and cricket. Start times lie around the clock
       the test set (below): some already started, most later today, a few after
       tomorrow's cut-off. Needs an application key and a live session, like every
       betting call; gzip-encoded when the client accepts it.
  POST /exchange/betting/rest/v1.0/listEventTypes/
       [{"eventType": {"id", "name"}, "marketCount"}, ...] for a JSON body with a
       "filter" object.

Test control (not part of the exchange):
  POST /_fake/navigation   JSON {"now": seconds, "hostile": bool, "copies": n}
       "now" is the moment the start times are placed around (default: the real
       time of each request); "hostile" adds events, races and markets whose
       names hold quotes, backslashes, control characters and markup; "copies"
       repeats the soccer leagues n times (ids kept unique) for a bigger menu.
       Every key is optional; the answer is the settings in force.
"""

import threading
import time

from endpoints import route
from endpoints import exchange_accounts as accounts

MENU_PATH = "/exchange/betting/rest/v1/en/navigation/menu.json"
BETTING = "/exchange/betting/rest/v1.0/"

_lock = threading.Lock()
_settings = {"now": None, "hostile": False, "copies": 1}

EVENT_TYPES = [
    ("1", "Soccer", 16178), ("2", "Tennis", 4016), ("3", "Golf", 52), ("4", "Cricket", 187),
    ("7", "Horse Racing", 921), ("4339", "Greyhound Racing", 1266), ("7522", "Basketball", 340),
    ("6422", "Snooker", 48), ("2378961", "Politics", 61),
]

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def _iso(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(seconds))


def _day_month(seconds):
    day = time.gmtime(seconds)
    suffix = "th" if 11 <= day.tm_mday <= 13 else {1: "st", 2: "nd", 3: "rd"}.get(day.tm_mday % 10, "th")
    return "%d%s %s" % (day.tm_mday, suffix, MONTHS[day.tm_mon - 1])


def _market(market_id, name, market_type, start, winners=1):
    return {"exchangeId": "1", "id": market_id, "marketStartTime": _iso(start), "marketType": market_type,
            "numberOfWinners": winners, "name": name, "type": "MARKET"}


def _event(event_id, name, country, children):
    return {"children": children, "id": event_id, "name": name, "type": "EVENT", "countryCode": country}


def _group(group_id, name, children):
    return {"children": children, "id": group_id, "name": name, "type": "GROUP"}


class _Ids:
    """Market ids "1.<n>" and event ids "<n>", unique within one document."""

    def __init__(self):
        self.market = 170000000
        self.event = 30000000

    def next_market(self):
        self.market += 1
        return "1.%d" % self.market

    def next_event(self):
        self.event += 1
        return str(self.event)


def _football_match(ids, home_away, country, start):
    return _event(ids.next_event(), home_away, country, [
        _market(ids.next_market(), "Match Odds", "MATCH_ODDS", start),
        _market(ids.next_market(), "Over/Under 2.5 Goals", "OVER_UNDER_25", start),
        _market(ids.next_market(), "Correct Score", "CORRECT_SCORE", start),
        _market(ids.next_market(), "Both teams to Score?", "BOTH_TEAMS_TO_SCORE", start),
    ])


def _soccer(ids, now, copies, hostile):
    leagues = []
    for copy in range(copies):
        tag = "" if copy == 0 else " %d" % (copy + 1)
        leagues.append(_group(str(117 + 1000 * copy), "English Soccer" + tag, [
            _group(str(10932509 + copy), "English Premier League" + tag, [
                _football_match(ids, "Arsenal v Chelsea", "GB", now + 7 * 3600 + 45 * 60),
                _football_match(ids, "Liverpool v Everton", "GB", now - 3600),
                _football_match(ids, "Man Utd v Spurs", "GB", now + 30 * 3600),
            ]),
            _group(str(7129730 + copy), "English Championship" + tag, [
                _football_match(ids, "Leeds v Norwich", "GB", now + 7 * 3600 + 45 * 60),
            ]),
        ]))
        leagues.append(_group(str(59 + 1000 * copy), "German Soccer" + tag, [
            _group(str(59 + 1000 * copy + 500), "German Bundesliga" + tag, [
                _football_match(ids, "1. FC K\u00f6ln v Mainz", "DE", now + 6 * 3600 + 30 * 60),
            ]),
        ]))
    if hostile:
        leagues.append(_group("9990001", 'League "Q" \\ Backslash', [
            _football_match(ids, 'Quote "Q" v Back\\slash\n<script>alert(1)</script>\t\u0001', "GB", now + 3600),
        ]))
    daily = _event(ids.next_event(), "Daily Goals", "GB",
                   [_market(ids.next_market(), "Daily Goals", "DAILY_GOALS", now + 10 * 3600)])
    return {"children": leagues + [daily], "id": 1, "name": "Soccer", "type": "EVENT_TYPE"}


def _tennis(ids, now):
    def match(players, start):
        return _event(ids.next_event(), players, "GB", [
            _market(ids.next_market(), "Match Odds", "MATCH_ODDS", start),
            _market(ids.next_market(), "Set Betting", "SET_BETTING", start),
        ])
    return {"children": [
        _group("12500001", "ATP Finals 2020", [
            match("Djokovic v Medvedev", now + 2 * 3600),
            match("Nadal v Thiem", now + 26 * 3600),
        ]),
        _group("12500002", "WTA Linz 2020", [match("Sabalenka v Mertens", now + 5 * 3600)]),
    ], "id": 2, "name": "Tennis", "type": "EVENT_TYPE"}


def _race(ids, event_id, venue, country, number, name, start, markets):
    race_id = "%s.%s" % (event_id, time.strftime("%H%M", time.gmtime(start)))
    children = [_market(ids.next_market(), market_name, market_type, start, winners)
                for market_name, market_type, winners in markets]
    return {"children": children, "id": race_id, "name": name, "type": "RACE", "startTime": _iso(start),
            "venue": venue, "raceNumber": number, "countryCode": country, "exchangeId": "1"}


def _meeting(ids, venue, country, start, races, kind, day):
    event_id = ids.next_event()
    horse = kind == "horse"
    children = []
    for offset, (number, name) in enumerate(races):
        when = start + offset * 35 * 60
        if horse:
            markets = [(name, "WIN", 1), ("To Be Placed", "PLACE", 3), ("Each Way", "EACH_WAY", 1)]
        else:
            markets = [(name, "WIN", 1), ("To Be Placed", "PLACE", 2), ("Forecast", "FORECAST", 1)]
        children.append(_race(ids, event_id, venue, country, number, name, when, markets))
    return {"children": children, "id": event_id, "name": "%s %s" % (venue, day), "type": "EVENT",
            "countryCode": country, "venue": venue}


def _horse_racing(ids, now, hostile):
    today = _day_month(now)
    tomorrow = _day_month(now + 86400)
    gb = [
        _meeting(ids, "Kempton", "GB", now + 4 * 3600,
                 [("R5", "2m Hcap Hrd"), ("R6", "2m4f Nov Chs"), ("R7", "2m Nhf")], "horse", today),
        _meeting(ids, "Southwell", "GB", now - 2 * 3600,
                 [("R1", "5f Hcap"), ("R2", "1m4f Claim Stks"), ("R3", "6f Mdn Stks")], "horse", today),
        _meeting(ids, "Kempton", "GB", now + 28 * 3600, [("R1", "1m Hcap")], "horse", tomorrow),
    ]
    if hostile:
        gb.append(_meeting(ids, 'Ven"ue\\', "GB", now + 3600, [("R9", '7f "Hcap"\n')], "horse", today))
    ire = [_meeting(ids, "Dundalk", "IRE", now + 6 * 3600, [("R1", "7f Hcap"), ("R2", "1m2f Mdn")], "horse", today)]
    antepost = _event(ids.next_event(), "Cheltenham Gold Cup 2021", "GB",
                      [_market(ids.next_market(), "Gold Cup 2021", "ANTEPOST_WIN", now + 90 * 86400)])
    return {"children": [_group("298251", "GB", gb), _group("298252", "IRE", ire),
                         _group("298253", "Antepost", [antepost])],
            "id": 7, "name": "Horse Racing", "type": "EVENT_TYPE"}


def _greyhounds(ids, now):
    today = _day_month(now)
    gb = [
        _meeting(ids, "Romford", "GB", now + 3600, [("R1", "A4 480m"), ("R2", "A1 400m")], "dog", today),
        _meeting(ids, "Towcester", "GB", now + 2 * 3600, [("R4", "A2 500m")], "dog", today),
    ]
    return {"children": [_group("4339001", "GB", gb)], "id": 4339, "name": "Greyhound Racing",
            "type": "EVENT_TYPE"}


def _golf(ids, now):
    masters = _event(ids.next_event(), "The Masters 2020", "US",
                     [_market(ids.next_market(), "Winner", "WINNER", now + 86400, 1)])
    return {"children": [_group("3000001", "US PGA Tour", [masters])], "id": 3, "name": "Golf",
            "type": "EVENT_TYPE"}


def _cricket(ids, now):
    test = _event(ids.next_event(), "Australia v India", "AU", [
        _market(ids.next_market(), "Match Odds", "MATCH_ODDS", now + 3 * 3600),
        _market(ids.next_market(), "Innings Runs", "INNINGS_RUNS", now + 3 * 3600),
    ])
    return {"children": [_group("4000001", "Test Matches", [test])], "id": 4, "name": "Cricket",
            "type": "EVENT_TYPE"}


def build_menu(now, hostile=False, copies=1):
    """The whole navigation menu with start times placed around `now` (seconds)."""
    ids = _Ids()
    now = int(now)
    return {"children": [_soccer(ids, now, max(1, copies), hostile), _tennis(ids, now),
                         _golf(ids, now), _cricket(ids, now), _horse_racing(ids, now, hostile),
                         _greyhounds(ids, now)],
            "id": 0, "name": "ROOT", "type": "GROUP"}


@route(MENU_PATH, methods=("GET",))
def navigation_menu(request):
    _, refusal = accounts.authorise(request, "betting")
    if refusal:
        return refusal
    with _lock:
        settings = dict(_settings)
    now = settings["now"] if settings["now"] is not None else time.time()
    return accounts.reply(request, build_menu(now, settings["hostile"], int(settings["copies"])))


@accounts.rest_operation(BETTING, "listEventTypes")
def _list_event_types(request):
    _, body, refusal = accounts.rest_call(request, "betting")
    if refusal:
        return refusal
    if not isinstance(body.get("filter"), dict):
        return accounts.api_error("betting", "INVALID_INPUT_DATA")
    return accounts.reply(request, [{"eventType": {"id": type_id, "name": name}, "marketCount": count}
                                    for type_id, name, count in EVENT_TYPES])



@route("/_fake/navigation", methods=("POST",))
def navigation_settings(request):
    body = accounts.json_body(request)
    if not isinstance(body, dict):
        return {"status": 400, "json": {"error": "a JSON object is expected"}}
    with _lock:
        for key in ("now", "hostile", "copies"):
            if key in body:
                _settings[key] = body[key]
        current = dict(_settings)
    return {"status": 200, "json": current}
