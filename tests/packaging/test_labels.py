#!/usr/bin/python3
"""Every test of this build carries a label of its kind, so that `ctest -L KIND`
selects it: a test added without one would run only with everything."""
import json
import unittest

import packaging_env as pe

KINDS = {'unit', 'contract', 'integration', 'tools', 'raster', 'packaging', 'wine', 'e2e',
         'fuzz', 'viewer', 'python'}


class Labels(unittest.TestCase):

    def test_every_test_has_a_kind(self):
        r = pe.run(['ctest', '--show-only=json-v1'], cwd=pe.BUILD)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        tests = json.loads(r.stdout)['tests']
        self.assertGreater(len(tests), 50)  # the discovered GoogleTest cases are in
        unlabelled = []
        for t in tests:
            labels = set()
            for p in t.get('properties', []):
                if p['name'] == 'LABELS':
                    labels.update(p['value'])
            if not labels & KINDS:
                unlabelled.append(t['name'])
        self.assertEqual(unlabelled, [], 'tests without a kind label (one of %s)'
                         % ', '.join(sorted(KINDS)))


if __name__ == '__main__':
    pe.main()
