"""The exchange's market catalogue on the betting interface
(/exchange/betting/rest/v1.0/listMarketCatalogue/).

As the exchange documents it: the call needs a valid application key and a live
session (exchange_accounts.authorise); the body is a JSON object with a
"filter" object (its "marketIds" a list of id strings) and "maxResults" from 1
to 1000 (anything else is INVALID_INPUT_DATA, more than 1000 TOO_MUCH_DATA); the
reply is a JSON array of catalogue entries, at most maxResults, none for an id
the exchange does not know. "marketProjection" picks the optional parts:
EVENT, EVENT_TYPE, COMPETITION, MARKET_START_TIME, MARKET_DESCRIPTION,
RUNNER_DESCRIPTION (the "runners" list) and RUNNER_METADATA (each runner's
"metadata"); "marketId", "marketName" and "totalMatched" are always there.

The catalogue: the recorded replies in the exchange data folder (QLN_EXCHANGE_DATA,
else the repository's tests/data/exchange), plus entries of the fake's own
for the markets of the fake accounts' orders and for the loader's edge cases:
  1.900000001  no runner list at all
  1.900000002  an empty runner list
  1.900000003  an Asian handicap market (double line)
  1.900000004  a British horse race at Ascot with runner metadata
  1.900000005  a French horse race (the same metadata, country FR)
  1.900000006  an Asian handicap double-line market as the exchange lists one:
               each selection id on two handicap lines (four runners)
"""

import copy
import json
import os

from endpoints import exchange_accounts as accounts

PREFIX = "/exchange/betting/rest/v1.0/"

_PROJECTED = {
    "EVENT": ("event",),
    "EVENT_TYPE": ("eventType",),
    "COMPETITION": ("competition",),
    "MARKET_START_TIME": ("marketStartTime",),
    "MARKET_DESCRIPTION": ("description",),
    "RUNNER_DESCRIPTION": ("runners",),
}


def _data_folder():
    configured = os.environ.get("QLN_EXCHANGE_DATA")
    if configured and os.path.isdir(configured):
        return configured
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, "..", "..", "data", "exchange"))


def _runner(selection, name, priority, handicap=0.0, metadata=None):
    return {"selectionId": selection, "runnerName": name, "handicap": handicap, "sortPriority": priority,
            "metadata": metadata if metadata is not None else {"runnerId": str(selection)}}


def _entry(market_id, name, event_type, event, start="2030-06-01T14:30:00.000Z", runners=None,
           betting_type="ODDS", venue=None, country="GB"):
    event_record = {"id": event[0], "name": event[1], "countryCode": country, "timezone": "Europe/London",
                    "openDate": start}
    if venue:
        event_record["venue"] = venue
    entry = {
        "marketId": market_id, "marketName": name, "marketStartTime": start, "totalMatched": 0.0,
        "description": {"persistenceEnabled": True, "bspMarket": event_type[0] == "7", "marketTime": start,
                        "suspendTime": start, "bettingType": betting_type, "turnInPlayEnabled": True,
                        "marketType": "WIN" if event_type[0] == "7" else "MATCH_ODDS",
                        "regulator": "GIBRALTAR REGULATOR", "marketBaseRate": 5.0, "discountAllowed": True,
                        "wallet": "UK wallet", "rules": "Rules of " + name, "rulesHasDate": False},
        "eventType": {"id": event_type[0], "name": event_type[1]},
        "event": event_record,
    }
    if runners is not None:
        entry["runners"] = runners
    return entry


def _horse(name, cloth, colours="c1.jpg", owner="null", jockey="J Doe"):
    return {"COLOURS_FILENAME": colours, "TRAINER_NAME": "T Smith", "AGE": "5", "WEIGHT_VALUE": "9-7",
            "WEIGHT_UNITS": "", "FORM": "null", "OWNER_NAME": owner, "JOCKEY_NAME": jockey,
            "CLOTH_NUMBER": cloth, "STALL_DRAW": "null", "runnerId": name}


def _own_entries():
    soccer = ("1", "Soccer")
    racing = ("7", "Horse Racing")
    return [
        _entry("1.125875592", "Match Odds", soccer, ("27812345", "Team A v Team B"),
               runners=[_runner(6412775, "Team A", 1), _runner(6412776, "Team B", 2),
                        _runner(58805, "The Draw", 3)]),
        _entry("1.125875600", "Match Odds", soccer, ("27812346", "Team C v Team D"),
               runners=[_runner(99, "Team C", 1), _runner(100, "Team D", 2)]),
        _entry("1.900000001", "Match Odds", soccer, ("29000001", "No Runners FC v Nobody")),
        _entry("1.900000002", "Match Odds", soccer, ("29000002", "Empty v Void"), runners=[]),
        _entry("1.900000003", "Asian Handicap", soccer, ("29000003", "Home v Away"),
               betting_type="ASIAN_HANDICAP_DOUBLE_LINE",
               runners=[_runner(47972, "Home", 1, -1.25), _runner(47973, "Away", 2, 0.5),
                        _runner(47974, "Level", 3, 0.0)]),
        _entry("1.900000004", "2m Hcp", racing, ("29000004", "Ascot 1st Jun"), venue="Ascot",
               runners=[_runner(2001, "Fast Horse", 1, metadata=_horse("2001", "1")),
                        _runner(2002, "Slow Horse", 2, metadata=_horse("2002", "null", owner="Mr Owner"))]),
        _entry("1.900000005", "1m Mdn", racing, ("29000005", "Chantilly 1st Jun"), venue="Chantilly",
               country="FR", runners=[_runner(3001, "Cheval", 1, metadata=_horse("3001", "1"))]),
        _entry("1.900000006", "Asian Handicap", soccer, ("29000006", "Home v Away"),
               betting_type="ASIAN_HANDICAP_DOUBLE_LINE",
               runners=[_runner(47972, "Home", 1, -0.5), _runner(47973, "Away", 2, 0.5),
                        _runner(47972, "Home", 3, -1.0), _runner(47973, "Away", 4, 1.0)]),
    ]


def _load():
    catalogue = {}
    folder = _data_folder()
    try:
        with open(os.path.join(folder, "replay", "1.197931750.catalogue.json")) as recorded:
            entry = json.load(recorded)
            entry.pop("op", None)
            catalogue[entry["marketId"]] = entry
        with open(os.path.join(folder, "rest", "list_market_catalogue.json")) as recorded:
            for entry in json.load(recorded).get("result", []):
                catalogue[entry["marketId"]] = entry
    except (OSError, ValueError, KeyError):
        pass  # without the recordings the fake's own entries remain
    for entry in _own_entries():
        catalogue[entry["marketId"]] = entry
    return catalogue


CATALOGUE = _load()


def _projected(entry, projection):
    out = {"marketId": entry["marketId"], "marketName": entry["marketName"],
           "totalMatched": entry.get("totalMatched", 0.0)}
    for word in projection:
        for key in _PROJECTED.get(word, ()):
            if key in entry:
                out[key] = copy.deepcopy(entry[key])
    if "runners" in out and "RUNNER_METADATA" not in projection:
        for runner in out["runners"]:
            runner.pop("metadata", None)
    return out


@accounts.rest_operation(PREFIX, "listMarketCatalogue")
def _catalogue(request):
    _, body, refusal = accounts.rest_call(request, "betting")
    if refusal:
        return refusal
    if not isinstance(body.get("filter"), dict):
        return accounts.api_error("betting", "INVALID_INPUT_DATA")
    ids = body["filter"].get("marketIds", [])
    if not isinstance(ids, list) or not all(isinstance(i, str) for i in ids):
        return accounts.api_error("betting", "INVALID_INPUT_DATA")
    limit = body.get("maxResults")
    if not isinstance(limit, int) or isinstance(limit, bool) or limit < 1:
        return accounts.api_error("betting", "INVALID_INPUT_DATA")
    if limit > 1000:
        return accounts.api_error("betting", "TOO_MUCH_DATA")
    projection = body.get("marketProjection", [])
    if not isinstance(projection, list):
        return accounts.api_error("betting", "INVALID_INPUT_DATA")
    found = [_projected(CATALOGUE[i], projection) for i in ids if i in CATALOGUE]
    return accounts.reply(request, found[:limit])

