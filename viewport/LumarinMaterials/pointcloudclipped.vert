#version 120
// Per-point colour; points outside the oriented clipping box (world frame of the scene)
// are marked for the fragment program to drop.
uniform mat4 worldViewProj;
uniform mat4 world;
uniform vec3 bbCenter;
uniform vec3 bbSize;
uniform vec3 bbXAxis;
uniform vec3 bbYAxis;
uniform vec3 bbZAxis;
varying float outside;
void main() {
    gl_Position = worldViewProj * gl_Vertex;
    gl_FrontColor = vec4(gl_Color.rgb, 1.0);
    vec3 d = (world * gl_Vertex).xyz - bbCenter;
    vec3 local = vec3(dot(d, bbXAxis), dot(d, bbYAxis), dot(d, bbZAxis));
    outside = any(greaterThan(abs(local), 0.5 * bbSize)) ? 1.0 : 0.0;
}
