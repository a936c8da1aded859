#version 120
// A marker of constant size on screen: the unit sphere is scaled by `scale` times the
// distance from the camera to the marker's centre.
uniform mat4 worldViewProj;
uniform mat4 worldView;
uniform float scale;
void main() {
    vec4 centre = worldView * vec4(0.0, 0.0, 0.0, 1.0);
    float size = scale * length(centre.xyz);
    gl_Position = worldViewProj * vec4(gl_Vertex.xyz * size, 1.0);
    // Light from the viewer: the side facing the camera is brightest.
    vec3 n = normalize((worldView * vec4(gl_Normal, 0.0)).xyz);
    float shade = 0.55 + 0.45 * abs(n.z);
    gl_FrontColor = vec4(gl_Color.rgb * shade, gl_Color.a);
}
